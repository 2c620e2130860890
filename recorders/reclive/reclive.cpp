#include "recorders/reclive/reclive.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "capture/recording_file.h"
#include "capture/wav_header.h"
#include "platform/dos/dos.h"
#include "recorders/monitor/monitor.h"
#include "soundblaster/playback.h"

#include <cstdint>
#include <string>

using namespace dos;

namespace {

constexpr uint32_t BlockBytes = uint32_t{RecordBlockWords} * 2;
// The most whole blocks a FAT file (at most 4 GiB - 1) holds.
constexpr uint32_t LargestFileBlocks = 262143;
static_assert(uint64_t{LargestFileBlocks} * BlockBytes <= UINT32_MAX);
static_assert(uint64_t{LargestFileBlocks + 1} * BlockBytes > UINT32_MAX);

void FreeBlocks() {
    for (int i = 2; i >= 1; --i) {
        if (RecordBlocks[i]) {
            FreeMem(RecordBlocks[i]);
            RecordBlocks[i] = nullptr;
        }
    }
}

// Every way out (a full disk, a signal, a failed console): the monitor undone before the
// blocks the capture also fills go, and the header patched for what reached the disk.
void CleanUpOnExit() {
    StopMonitorOnExit();
    FreeBlocks();
    FinishRecordingOnExit();
}

void ResetCaptureState() {
    RecordBlock = 1;
    BlockIndex = 0;
    FullBlock = 0;
    WriteIndex = 0;
    BytesWritten = 0;
}

void ReportLostBlocks(uint32_t lost) {
    WriteLn();
    WriteLn("Overrun: " + IntToStr(lost) + " block(s) lost, the disk is too slow");
    ShowBytesWritten();
    Write(" bytes written");
}

// Every complete block goes to the file whole until a key. Block k since the arming lies in
// recording block (k - 1) mod 2 + 1; when the capture has completed two or more unwritten
// ones, the newest is whole and the others are being refilled: they are told as lost.
void RecordBlocksUntilKey() {
    uint32_t blocksDone = 0; // written or lost
    uint32_t blocksInFile = 0;
    for (;;) {
        uint32_t completed = BanksCompleted;
        if (completed > blocksDone + 1) {
            ReportLostBlocks(completed - blocksDone - 1);
            blocksDone = completed - 1;
        }
        if (completed == blocksDone + 1) {
            // The write takes the block's bytes at the call.
            WriteRecords(RecordingFile, RecordBlocks[(completed - 1) % 2 + 1], 1);
            FullBlock = 0;
            BytesWritten += BlockBytes;
            ++blocksDone;
            ++blocksInFile;
            WriteChar('\r');
            ShowBytesWritten();
            if (blocksInFile >= LargestFileBlocks) {
                SayFileSizeLimitReached();
                break;
            }
        }
        if (KeyOrSignalLost())
            break;
    }
}

void Record() {
    WriteLn();
    WriteLn("Recording started");
    WriteLn("Press any key to stop");
    DisarmOwnReceiver();
    DestinationName = ParamStr(1);
    ResetCaptureState();
    WriteLn();
    WriteLn("Writing to " + DestinationName);
    ShowBytesWritten();
    Write(" bytes written");
    CreateRecordingFile(BlockBytes);
    PlaceWavHeader();
    ArmOwnReceiver();
    RecordBlocksUntilKey();
    StopPlayback(Ring, RingBytes);
    DisarmOwnReceiver();
    FreeRing();
    FreeBlocks();
    FinishRecordingFile();
}

} // namespace

void RecLive() {
    ResetMonitorState();
    RecordingFile = File{};
    MeasuredRate = 0; // the header keeps the template's rate
    RecordBlocks[0] = RecordBlocks[1] = RecordBlocks[2] = nullptr;
    CaptureStyle = LiveRecorder;
    RealtimeMode = 0;
    AddExitProc(&CleanUpOnExit);

    RecordBlocks[1] = static_cast<uint16_t*>(TryGetMem(BlockBytes));
    if (RecordBlocks[1])
        RecordBlocks[2] = static_cast<uint16_t*>(TryGetMem(BlockBytes));
    if (!RecordBlocks[2]) {
        FreeBlocks();
        WriteLn("Not enough memory to be allocated.");
        return;
    }
    WriteLn("NOTE: due to timing differences in recording and realtime playback");
    WriteLn("      some interference can be heard in the realtime playback. This");
    WriteLn("      has no effect on the recording itself!");
    WriteLn("      During realtime playback only (no recording) some 'plops' can");
    WriteLn("      be observed, while during recording this will be noise-'plops'.");
    const bool fileNamed = ParamCount() >= 1;
    WriteLn(fileNamed ? "Destination filename given, first realtime sound."
                      : "No destination filename given, realtime sound only.");
    ResetCaptureState();
    SetUpCard();
    if (MonitorOn) {
        RingBuffer = reinterpret_cast<uint16_t*>(HostPointer(Ring, RingBytes));
        RecordBlocks[0] = RingBuffer;
        ArmOwnReceiver();
        DiscardKeys();
        Write(fileNamed ? "Press any key to start recording" : "Press any key to stop");
        StartPlayback(Ring, RingBytes);
    }
    DiscardKeys();
    if (MonitorOn)
        MonitorLoop(&KeyPressed);
    DiscardKeys();
    if (!MonitorOn || !fileNamed) {
        if (MonitorOn) {
            StopPlayback(Ring, RingBytes);
            DisarmOwnReceiver();
            FreeRing();
        }
        FreeBlocks();
        return;
    }
    Record();
}
