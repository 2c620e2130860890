/*
 * Runs the monitor and then, if a destination was named, the recording, with no rate measurement
 * before them.
 */
#include "recorders/recplay/recplay.h"

#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "platform/dos/dos.h"
#include "recorders/monitor/monitor.h"

using namespace dos;

void RecPlay() {
    ResetMonitorState();
    RecordingFile = File{};
    MeasuredRate = 0; // the header keeps the template's rate, whatever the source sends
    CaptureStyle = PlainRecorder;
    AddExitProc(&StopMonitorAndFinishRecordingOnExit);

    const bool fileNamed = ParamCount() >= 1;
    if (!fileNamed)
        WriteLn("No destination filename given, realtime sound only.");
    // A failed card setup skips only the monitor; a named file is still recorded.
    if (SetUpCard())
        Monitor(fileNamed, &KeyPressed);
    DiscardKeys();
    if (!fileNamed)
        return;
    RecordAfterMonitor(1);
}
