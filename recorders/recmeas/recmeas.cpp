// RECMEAS: measures the incoming sample rate, then records the S/PDIF stream into a WAV file
// from one key to the next, and patches the header with the file's size and that rate.
#include "recorders/recmeas/recmeas.h"
#include "capture/bank_recording.h"
#include "capture/rate_measure.h"
#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "capture/wav_header.h"
#include "platform/dos/dos.h"

#include <string>

using namespace dos;

void RecMeas() {
    if (ParamCount() < 1) {
        WriteLn("No destination filename given, aborting.");
        return;
    }
    MeasuredRate = MeasureSampleRate();
    if (MeasuredRate == NoSampleRate)
        return;
    DiscardKeys();
    Write("Press any key to start recording");
    while (!KeyPressed()) {
    }
    DiscardKeys();
    BeginBankRecording(1);
    WriteLn("Writing to " + DestinationName);
    ShowBytesWritten();
    Write(" bytes written");
    CreateRecordingFile(BankBytes);
    // Any way out from here (a full disk, a signal, a failed console): the capture core's
    // exit procedure, registered later, disarms the card first; then the header is patched.
    AddExitProc(&FinishRecordingOnExit);
    CaptureStyle = PlainRecorder;
    PlaceWavHeader();
    ArmReceiver();
    RecordBanksUntilKey(RecordingFile);
    DisarmReceiver();
    FinishRecordingFile();
}
