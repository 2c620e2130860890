// The realtime monitor alone, as the monitoring recorders run it: BLASTER, InitCard, the
// ring, the receiver armed with the burst ring capture, StartPlayback, MonitorLoop until a
// key, StopPlayback. Run it through bench/monitor_bench.sh, which configures the machine.
#include "capture/receiver.h"
#include "platform/dos/dos.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"

using namespace dos;

namespace {

bool KeyStop() {
    return KeyPressed();
}

void DrainKeys() {
    while (KeyPressed())
        (void)ReadKey();
}

void MonitorMain() {
    BlasterSettings settings;
    if (ParseBlaster(settings, GetEnv("BLASTER")) != 0) {
        WriteLn("BLASTER environment variable not available");
        return;
    }
    if (InitCard(settings, true) != 0) {
        WriteLn("BLASTER environment variable error");
        return;
    }
    FarPtr ring = DmaAlloc(RingBytes);
    if (IsNil(ring)) {
        WriteLn("No DMA memory available");
        return;
    }
    CaptureStyle = PlainRecorder;
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    RealtimeMode = 1;
    RingBuffer = reinterpret_cast<uint16_t*>(HostPointer(ring, RingBytes));
    ArmReceiver();
    DrainKeys();
    Write("Press any key to stop");
    StartPlayback(ring, RingBytes);
    MonitorLoop(&KeyStop);
    StopPlayback(ring, RingBytes);
    DisarmReceiver();
    DmaFree(ring);
    DrainKeys();
    WriteLn();
    Write("Blocks played: ");
    WriteInt(BlockCount);
    WriteLn();
}

} // namespace

int main(int argc, char** argv) {
    return RunDosProgram(argc, argv, "MONBENCH", &MonitorMain);
}
