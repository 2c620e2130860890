#include "recorders/recamp/recamp.h"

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

// The monitor also ends at the first clipped word.
bool KeyPressedOrClipped() {
    return KeyPressed() || ClipFlag;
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
    MonitorLoop(&KeyPressedOrClipped);
    StopPlayback(Ring, RingBytes);
    Disarm();
    RingBuffer = nullptr;
    DmaFree(Ring);
    RingHeld = false;
}

void ShowElapsedTime() {
    Write(std::string(8, '\b') + ElapsedTime(BytesWritten));
}

void ShowRecordingLine() {
    Write("Writing to " + DestinationName + "  :    " + ElapsedTime(BytesWritten));
}

void ReportLostBanks(uint32_t lost) {
    WriteLn();
    WriteLn("Overrun: " + IntToStr(lost) + " bank(s) lost, the disk is too slow");
    ShowRecordingLine();
}

// Whole banks to the file until a key, with the elapsed time in place of the byte count;
// overruns, a stopped stream and the file size limit are told as the other recorders do.
void RecordBanksWithTime() {
    uint32_t banksWritten = 0; // written or lost
    uint32_t banksInFile = 0;
    for (;;) {
        if (uint32_t lost = SkipLostBanks(banksWritten))
            ReportLostBanks(lost);
        if (BanksCompleted == banksWritten + 1) {
            WriteRecords(RecordingFile, CaptureBank[BankToWrite], 1);
            BytesWritten += BankBytes;
            ++banksWritten;
            ++banksInFile;
            ShowElapsedTime();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            if (banksInFile >= FileBankLimit) {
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
    DestinationName = ParamStr(2);
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    RealtimeMode = 0;
    WriteLn();
    ShowRecordingLine();
    Rewrite(RecordingFile, DestinationName, BankBytes);
    HeaderPending = true;
    HeaderWhole = false;
    PlaceWavHeader();
    Arm();
    RecordBanksWithTime();
    Disarm();
    HeaderWhole = PatchOpenWavHeader(RecordingFile, HeaderRate);
    Close(RecordingFile);
    WriteLn();
    FinaliseWavHeader(DestinationName);
    HeaderPending = false;
}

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
    Settings = BlasterSettings{};
    Ring = FarPtr{};
    RingHeld = false;
    ReceiverOn = false;
    HeaderPending = false;
    RecordingFile = File{};
    CaptureStyle = AmplifyingRecorder;
    AddExitProc(&CleanUpOnExit);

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
    MonitorOn = 1;
    if (SetUpCard())
        Monitor(fileNamed);
    DiscardKeys();
    WriteLn();
    if (ClipFlag) {
        WriteLn("Amplification too high");
        return;
    }
    if (!fileNamed)
        return;
    Record();
}
