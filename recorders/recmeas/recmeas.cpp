// RECMEAS: measures the incoming sample rate, then records the S/PDIF stream into a WAV file
// from one key to the next, and patches the header with the file's size and that rate.
#include "capture/bank_recording.h"
#include "capture/rate_measure.h"
#include "capture/receiver.h"
#include "capture/wav_header.h"
#include "platform/dos.h"

#include <string>

using namespace dos;

namespace {

int32_t Rate;
std::string DestinationName;
File RecordingFile;
bool HeaderPending; // the file exists and its header is not patched by name yet
bool HeaderWhole;   // the file begins with a whole header, patched through its handle

void DiscardKeys() {
    while (KeyPressed())
        (void)ReadKey();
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

// Any way out before the header was patched by name (a full disk, a failed console, no more
// keys, a file renamed or made read-only meanwhile): the capture core's exit procedure,
// registered later, has disarmed the card already. Through the handle still open the header
// is patched and the file closed, all with the I/O check off, so that the first run-time
// error stays the only one.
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
    HeaderWhole = PatchOpenWavHeader(RecordingFile, Rate);
    IoCheckOff();
    Close(RecordingFile);
    (void)IoResult();
    if (!HeaderWhole) {
        RemoveRecordingFile();
        return;
    }
    WriteLn("Recording ended early: " + IntToStr(BytesWritten) + " bytes kept in " +
            DestinationName);
}

void RecMeas() {
    if (ParamCount() < 1) {
        WriteLn("No destination filename given, aborting.");
        return;
    }
    Rate = MeasureSampleRate();
    if (Rate == NoSampleRate)
        return;
    DiscardKeys();
    Write("Press any key to start recording");
    while (!KeyPressed()) {
    }
    DiscardKeys();
    WriteLn();
    WriteLn("Recording started");
    WriteLn("Press any key to stop");
    DestinationName = ParamStr(1);
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    RealtimeMode = 0;
    WriteLn();
    WriteLn("Writing to " + DestinationName);
    ShowBytesWritten();
    Write(" bytes written");
    Rewrite(RecordingFile, DestinationName, BankWords * 2);
    HeaderPending = true;
    HeaderWhole = false;
    AddExitProc(&FinishRecordingOnExit);
    CaptureStyle = PlainRecorder;
    PlaceWavHeader();
    ArmReceiver();
    RecordBanksUntilKey(RecordingFile);
    DisarmReceiver();
    // First through the handle, which still reaches a file renamed or made read-only since it
    // was created; then, the file closed, by its name.
    HeaderWhole = PatchOpenWavHeader(RecordingFile, Rate);
    Close(RecordingFile);
    WriteLn();
    FinaliseWavHeader(DestinationName, Rate);
    HeaderPending = false;
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RECMEAS", &RecMeas);
}
