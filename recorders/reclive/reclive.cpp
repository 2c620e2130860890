#include "recorders/reclive/reclive.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "capture/wav_header.h"
#include "platform/dos.h"
#include "soundblaster/blaster_settings.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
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
constexpr int32_t HeaderRate = 44100;

BlasterSettings Settings;
uint8_t MonitorOn;
FarPtr Ring;
bool RingHeld;   // the ring is ours until DmaFree
bool ReceiverOn; // armed by this program and not disarmed yet
std::string DestinationName;
File RecordingFile;
bool HeaderPending; // the file exists and its header is not patched by name yet
bool HeaderWhole;   // the file begins with a whole header, patched through its handle

void DiscardKeys() {
    while (KeyPressed())
        (void)ReadKey();
}

bool KeyWasPressed() {
    return KeyPressed();
}

void Arm() {
    ReceiverOn = true;
    ArmReceiver();
}

void Disarm() {
    DisarmReceiver();
    ReceiverOn = false;
}

void FreeRing() {
    RingBuffer = nullptr;
    RecordBlocks[0] = nullptr;
    DmaFree(Ring);
    RingHeld = false;
}

void FreeBlocks() {
    for (int i = 2; i >= 1; --i) {
        if (RecordBlocks[i]) {
            FreeMem(RecordBlocks[i]);
            RecordBlocks[i] = nullptr;
        }
    }
}

void RemoveRecordingFile() {
    IoCheckOff();
    Erase(RecordingFile);
    if (IoResult() == 0)
        WriteLn("Recording ended early: no room for the WAV header, " + DestinationName +
                " removed");
    else
        WriteLn("Recording ended early: no room for the WAV header in " + DestinationName);
}

// Every way out (a full disk, a signal, a failed console): the receiver is disarmed before
// the ring and the blocks it fills go, the card stopped and unhooked, and the header patched
// through the still-open handle for what reached the disk, with the I/O check off.
void CleanUpOnExit() {
    if (ReceiverOn)
        Disarm();
    if (PlaybackRunning)
        StopPlayback(Ring, RingBytes);
    if (RingHeld)
        FreeRing();
    FreeBlocks();
    if (!HeaderPending)
        return;
    HeaderPending = false;
    if (RecordingFile.handle < 0) {
        if (!HeaderWhole)
            RemoveRecordingFile();
        return;
    }
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate);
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

void ResetCaptureState() {
    RecordBlock = 1;
    BlockIndex = 0;
    FullBlock = 0;
    WriteIndex = 0;
    BytesWritten = 0;
}

// The card's checks; true when the ring was obtained.
bool SetUpCard() {
    if (ParseBlaster(Settings, GetEnv("BLASTER")) != 0) {
        WriteLn("BLASTER environment variable not available");
        MonitorOn = 0;
    }
    if (!MonitorOn || InitCard(Settings, true) != 0) {
        WriteLn("BLASTER environment variable error");
        MonitorOn = 0;
        return false;
    }
    if (!CanStereo()) {
        WriteLn(" WARNING! Stereo mode NOT supported.");
        MonitorOn = 0;
    }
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
                WriteLn();
                Write("File size limit reached, recording stopped");
                break;
            }
        }
        if (KeyPressed())
            break;
        if (ReceiverSignalLost()) {
            WriteLn();
            Write("No signal from the receiver card, recording stopped");
            break;
        }
    }
}

void Record() {
    WriteLn();
    WriteLn("Recording started");
    WriteLn("Press any key to stop");
    Disarm();
    DestinationName = ParamStr(1);
    ResetCaptureState();
    WriteLn();
    WriteLn("Writing to " + DestinationName);
    ShowBytesWritten();
    Write(" bytes written");
    Rewrite(RecordingFile, DestinationName, BlockBytes);
    HeaderPending = true;
    HeaderWhole = false;
    PlaceWavHeader();
    Arm();
    RecordBlocksUntilKey();
    StopPlayback(Ring, RingBytes);
    Disarm();
    FreeRing();
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate);
    Close(RecordingFile);
    WriteLn();
    FreeBlocks();
    FinaliseWavHeader(DestinationName);
    HeaderPending = false;
}

} // namespace

void RecLive() {
    Settings = BlasterSettings{};
    Ring = FarPtr{};
    RingHeld = false;
    ReceiverOn = false;
    HeaderPending = false;
    RecordingFile = File{};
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
    MonitorOn = 1;
    ResetCaptureState();
    SetUpCard();
    if (MonitorOn) {
        RingBuffer = reinterpret_cast<uint16_t*>(HostPointer(Ring, RingBytes));
        RecordBlocks[0] = RingBuffer;
        Arm();
        DiscardKeys();
        Write(fileNamed ? "Press any key to start recording" : "Press any key to stop");
        StartPlayback(Ring, RingBytes);
    }
    DiscardKeys();
    if (MonitorOn)
        MonitorLoop(&KeyWasPressed);
    DiscardKeys();
    if (!MonitorOn || !fileNamed) {
        if (MonitorOn) {
            StopPlayback(Ring, RingBytes);
            Disarm();
            FreeRing();
        }
        FreeBlocks();
        return;
    }
    Record();
}
