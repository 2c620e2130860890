/*
 * Plays a DMA ring on the card while the receiver captures, then records banks to a WAV file. A
 * recorder calls ResetMonitorState, SetUpCard, Monitor and, if it records this way,
 * RecordAfterMonitor. Two flags note whether the ring and the receiver are held, so that the exit
 * procedures undo only what is left.
 */
#include "recorders/monitor/monitor.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "capture/wav_header.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"

using namespace dos;

BlasterSettings RecorderBlaster;
uint8_t MonitorOn;
FarPtr Ring;

namespace {

bool RingHeld;   // the ring is ours until DmaFree
bool ReceiverOn; // armed by this program and not disarmed yet

} // namespace

// Forgets the ring and the receiver without releasing them, so it belongs before anything is held.
void ResetMonitorState() {
    RecorderBlaster = BlasterSettings{};
    MonitorOn = 0;
    Ring = FarPtr{};
    RingHeld = false;
    ReceiverOn = false;
}

void ArmOwnReceiver() {
    // Set before arming, so an exit during the arming still disarms; DisarmOwnReceiver clears it
    // last for the same reason.
    ReceiverOn = true;
    ArmReceiver();
}

void DisarmOwnReceiver() {
    DisarmReceiver();
    ReceiverOn = false;
}

bool SetUpCard() {
    MonitorOn = 1;
    if (ParseBlaster(RecorderBlaster, GetEnv("BLASTER")) != 0) {
        WriteLn("BLASTER environment variable not available");
        MonitorOn = 0;
    }
    // A failed parse skips InitCard but still gets this second message.
    if (!MonitorOn || InitCard(RecorderBlaster, true) != 0) {
        WriteLn("BLASTER environment variable error");
        MonitorOn = 0;
        return false;
    }
    if (!CanStereo()) {
        WriteLn(" WARNING! Stereo mode NOT supported.");
        MonitorOn = 0;
    }
    // Silent when stereo has already failed, as MonitorOn is 0 by then.
    if (MaxSampleBits() < 16 && MonitorOn) {
        WriteLn(" WARNING! 16 bit mode NOT supported!");
        MonitorOn = 0;
    }
    if (!MonitorOn)
        return false;
    Ring = DmaAlloc(RingBytes);
    if (IsNil(Ring)) {
        WriteLn("No DMA memory available");
        MonitorOn = 0;
        return false;
    }
    RingHeld = true;
    return true;
}

void FreeRing() {
    // The pointers into the ring go before its memory does.
    RingBuffer = nullptr;
    RecordBlocks[0] = nullptr; // RECLIVE's view of the ring
    DmaFree(Ring);
    RingHeld = false;
}

void Monitor(bool fileNamed, bool (*stopTest)()) {
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    RealtimeMode = 1;
    // The ring's address and the zeroed counters must be in place before the receiver is armed.
    RingBuffer = reinterpret_cast<uint16_t*>(HostPointer(Ring, RingBytes));
    ArmOwnReceiver();
    DiscardKeys();
    Write(fileNamed ? "Press any key to start recording" : "Press any key to stop");
    StartPlayback(Ring, RingBytes);
    MonitorLoop(stopTest);
    // Playback and capture both use the ring, so both end before it is freed.
    StopPlayback(Ring, RingBytes);
    DisarmOwnReceiver();
    FreeRing();
}

void ShowWritingTo() {
    WriteLn("Writing to " + DestinationName);
    ShowBytesWritten();
    Write(" bytes written");
}

void RecordAfterMonitor(int parameter, void (*heading)(), const ProgressDisplay& display) {
    BeginBankRecording(parameter);
    heading();
    CreateRecordingFile(BankBytes);
    PlaceWavHeader();
    ArmOwnReceiver();
    RecordBanksUntilKey(RecordingFile, display);
    DisarmOwnReceiver();
    FinishRecordingFile();
}

// After a normal finish the flags are clear, and nothing is undone twice.
void StopMonitorOnExit() {
    if (ReceiverOn)
        DisarmOwnReceiver();
    if (PlaybackRunning)
        StopPlayback(Ring, RingBytes);
    if (RingHeld)
        FreeRing();
}

void StopMonitorAndFinishRecordingOnExit() {
    StopMonitorOnExit();
    FinishRecordingOnExit();
}
