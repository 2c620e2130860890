#include "recorders/recplay/recplay.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "capture/wav_header.h"
#include "platform/dos.h"
#include "soundblaster/blaster_settings.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"

#include <string>

using namespace dos;

namespace {

BlasterSettings Settings;
uint8_t MonitorOn;
FarPtr Ring;
bool RingHeld;   // the ring is ours until DmaFree
bool ReceiverOn; // armed by this program and not disarmed yet
// The header keeps the template's rate, whatever the source sends.
constexpr int32_t HeaderRate = 44100;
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
// the ring it fills goes, the card stopped and unhooked, and the header patched through the
// still-open handle for what reached the disk, with the I/O check off.
void CleanUpOnExit() {
    if (ReceiverOn)
        Disarm();
    if (PlaybackRunning)
        StopPlayback(Ring, RingBytes);
    if (RingHeld) {
        RingBuffer = nullptr;
        DmaFree(Ring);
        RingHeld = false;
    }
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

// The card's checks; true when the ring was obtained.
bool SetUpCard() {
    if (ParseBlaster(Settings, GetEnv("BLASTER")) != 0) {
        WriteLn("BLASTER environment variable not available");
        MonitorOn = 0;
    }
    if (!MonitorOn || InitCard(Settings, true) != 0) {
        WriteLn("BLASTER environment variable error");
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
        return false;
    }
    RingHeld = true;
    return true;
}

void Monitor(bool fileNamed) {
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    RealtimeMode = 1;
    RingBuffer = reinterpret_cast<uint16_t*>(HostPointer(Ring, RingBytes));
    Arm();
    DiscardKeys();
    Write(fileNamed ? "Press any key to start recording" : "Press any key to stop");
    StartPlayback(Ring, RingBytes);
    MonitorLoop(&KeyWasPressed);
    StopPlayback(Ring, RingBytes);
    Disarm();
    RingBuffer = nullptr;
    DmaFree(Ring);
    RingHeld = false;
}

void Record() {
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
    Rewrite(RecordingFile, DestinationName, BankBytes);
    HeaderPending = true;
    HeaderWhole = false;
    PlaceWavHeader();
    Arm();
    RecordBanksUntilKey(RecordingFile);
    Disarm();
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate);
    Close(RecordingFile);
    WriteLn();
    FinaliseWavHeader(DestinationName);
    HeaderPending = false;
}

} // namespace

void RecPlay() {
    Settings = BlasterSettings{};
    Ring = FarPtr{};
    RingHeld = false;
    ReceiverOn = false;
    HeaderPending = false;
    RecordingFile = File{};
    CaptureStyle = PlainRecorder;
    AddExitProc(&CleanUpOnExit);

    const bool fileNamed = ParamCount() >= 1;
    if (!fileNamed)
        WriteLn("No destination filename given, realtime sound only.");
    MonitorOn = 1;
    if (SetUpCard())
        Monitor(fileNamed);
    DiscardKeys();
    if (!fileNamed)
        return;
    Record();
}
