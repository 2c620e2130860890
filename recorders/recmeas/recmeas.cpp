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
bool HeaderPending; // the file exists and its header is not patched yet

void DiscardKeys() {
    while (KeyPressed())
        (void)ReadKey();
}

// Any way out during the recording (a full disk, a failed console, no more keys): the
// capture core's exit procedure, registered later, has disarmed the card already; here the
// file is closed and its header patched, so that the banks on the disk still play.
void FinishRecordingOnExit() {
    if (!HeaderPending)
        return;
    HeaderPending = false;
    if (RecordingFile.handle >= 0) {
        IoCheckOff();
        Close(RecordingFile);
        (void)IoResult();
    }
    FinaliseWavHeader(DestinationName, Rate);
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
    AddExitProc(&FinishRecordingOnExit);
    CaptureStyle = PlainRecorder;
    PlaceWavHeader();
    ArmReceiver();
    RecordBanksUntilKey(RecordingFile);
    DisarmReceiver();
    Close(RecordingFile);
    WriteLn();
    HeaderPending = false;
    FinaliseWavHeader(DestinationName, Rate);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RECMEAS", &RecMeas);
}
