/*
 * Runs three stages in a fixed order: rate measurement, monitor, recording; without a rate the
 * later two are skipped.
 */
#include "recorders/recmon/recmon.h"

#include "capture/rate_measure.h"
#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "platform/dos/dos.h"
#include "recorders/monitor/monitor.h"

using namespace dos;

void RecMon() {
    ResetMonitorState();
    RecordingFile = File{};
    CaptureStyle = PlainRecorder;
    AddExitProc(&StopMonitorAndFinishRecordingOnExit);

    const bool fileNamed = ParamCount() >= 1;
    if (!fileNamed)
        WriteLn("No destination filename given, realtime sound only.");
    MeasuredRate = MeasureSampleRate();
    if (MeasuredRate == NoSampleRate)
        return;
    // A failed card setup skips only the monitor; a named file is still recorded.
    if (SetUpCard())
        Monitor(fileNamed, &KeyPressed);
    DiscardKeys();
    if (!fileNamed)
        return;
    RecordAfterMonitor(1);
}
