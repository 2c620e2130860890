#include "recorders/recamp/recamp.h"

#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "platform/dos/dos.h"
#include "recorders/monitor/monitor.h"

using namespace dos;

namespace {

// The monitor also ends at the first clipped word.
bool KeyPressedOrClipped() {
    return KeyPressed() || ClipFlag;
}

// The elapsed time in place of the byte count: rewritten with backspaces after each bank,
// and the whole line anew after a message.
void ShowElapsedTime() {
    Write(std::string(8, '\b') + ElapsedTime(BytesWritten));
}

void ShowRecordingLine() {
    Write("Writing to " + DestinationName + "  :    " + ElapsedTime(BytesWritten));
}

const ProgressDisplay ElapsedTimeDisplay = {&ShowElapsedTime, &ShowRecordingLine};

} // namespace

std::string ElapsedTime(uint32_t bytes) {
    // Hundredths, with the 44 header bytes counted as sound.
    int32_t t = static_cast<int32_t>(bytes / 1764);
    int32_t hundredths = t % 100;
    t /= 100;
    auto twoDigits = [](int32_t v) { return IntToStr(v % 100 + 100).substr(1, 2); };
    return twoDigits(t / 60) + ":" + twoDigits(t % 60) + "." + twoDigits(hundredths);
}

void RecAmp() {
    ResetMonitorState();
    RecordingFile = File{};
    MeasuredRate = 0; // the header keeps the template's rate, whatever the source sends
    CaptureStyle = AmplifyingRecorder;
    AddExitProc(&StopMonitorAndFinishRecordingOnExit);

    WriteLn();
    WriteLn("Use:  " + ParamStr(0) + "  amplification  destination");
    WriteLn("Amplification: real value (ie. 1.0, 2.5)");
    WriteLn("Destination:   wavefile");
    WriteLn();
    const bool fileNamed = ParamCount() >= 2;
    if (!fileNamed)
        WriteLn("No destination filename given, realtime sound only.");
    Amplification = 1.0;
    if (ParamCount() >= 1 && StrToReal(ParamStr(1), Amplification) != 0)
        Amplification = 1.0;
    ClipFlag = 0;
    if (SetUpCard())
        Monitor(fileNamed, &KeyPressedOrClipped);
    DiscardKeys();
    WriteLn();
    if (ClipFlag) {
        WriteLn("Amplification too high");
        return;
    }
    if (!fileNamed)
        return;
    RecordAfterMonitor(2, &ShowRecordingLine, ElapsedTimeDisplay);
}
