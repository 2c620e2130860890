#include "recorders/recmon/recmon.h"

#include "capture/rate_measure.h"
#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "platform/dos.h"
#include "recorders/monitor/monitor.h"

using namespace dos;

namespace {

bool KeyWasPressed() {
    return KeyPressed();
}

// Every way out (a full disk, a signal, a failed console): the monitor undone, and the
// header patched for what reached the disk.
void CleanUpOnExit() {
    StopMonitorOnExit();
    FinishRecordingOnExit();
}

} // namespace

void RecMon() {
    ResetMonitorState();
    RecordingFile = File{};
    CaptureStyle = PlainRecorder;
    AddExitProc(&CleanUpOnExit);

    const bool fileNamed = ParamCount() >= 1;
    if (!fileNamed)
        WriteLn("No destination filename given, realtime sound only.");
    MeasuredRate = MeasureSampleRate();
    if (MeasuredRate == NoSampleRate)
        return;
    if (SetUpCard())
        Monitor(fileNamed, &KeyWasPressed);
    DiscardKeys();
    if (!fileNamed)
        return;
    RecordAfterMonitor(1);
}
