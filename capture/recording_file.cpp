#include "capture/recording_file.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "capture/wav_header.h"

using namespace dos;

std::string DestinationName;
File RecordingFile;
int32_t MeasuredRate = 0;

namespace {

constexpr int32_t TemplateRate = 44100;

bool HeaderPending; // the file exists and its header is not patched by name yet
bool HeaderWhole;   // the file begins with a whole header, patched through its handle

int32_t HeaderRate() {
    return MeasuredRate != 0 ? MeasuredRate : TemplateRate;
}

// A file without room for even the header is no WAV file: it goes (unless it was renamed
// meanwhile, and its name no longer finds it).
void RemoveRecordingFile() {
    IoCheckOff();
    Erase(RecordingFile);
    if (IoResult() == 0)
        WriteLn("Recording ended early: no room for the WAV header, " + DestinationName +
                " removed");
    else
        WriteLn("Recording ended early: no room for the WAV header in " + DestinationName);
}

} // namespace

void DiscardKeys() {
    while (KeyPressed())
        (void)ReadKey();
}

void BeginBankRecording(int parameter) {
    WriteLn();
    WriteLn("Recording started");
    WriteLn("Press any key to stop");
    DestinationName = ParamStr(parameter);
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    RealtimeMode = 0;
    WriteLn();
}

void CreateRecordingFile(uint32_t recordBytes) {
    HeaderPending = false;
    Rewrite(RecordingFile, DestinationName, recordBytes);
    HeaderPending = true;
    HeaderWhole = false;
}

void FinishRecordingFile() {
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate());
    Close(RecordingFile);
    WriteLn();
    if (MeasuredRate != 0)
        FinaliseWavHeader(DestinationName, MeasuredRate);
    else
        FinaliseWavHeader(DestinationName);
    HeaderPending = false;
}

void FinishRecordingOnExit() {
    if (!HeaderPending)
        return;
    HeaderPending = false;
    if (RecordingFile.handle < 0) {
        // The error came after the close: the header went in through the handle before it.
        if (!HeaderWhole)
            RemoveRecordingFile();
        return;
    }
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate());
    IoCheckOff();
    Close(RecordingFile);
    (void)IoResult();
    if (!HeaderWhole) {
        RemoveRecordingFile();
        return;
    }
    // Without a record on the disk, the file is the header the patch wrote.
    if (BytesWritten == 0)
        WriteLn("Recording ended early: " + IntToStr(WavHeaderBytes) + " bytes kept in " +
                DestinationName + " (the WAV header, no samples)");
    else
        WriteLn("Recording ended early: " + IntToStr(BytesWritten) + " bytes kept in " +
                DestinationName);
}
