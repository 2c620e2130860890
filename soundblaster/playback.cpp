#include "soundblaster/playback.h"

#include "capture/bios_ticks.h"
#include "capture/receiver.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"

#include <cstring>

using namespace dos;

volatile int32_t BlockCount = 0;
volatile int32_t SeenBlocks = 0;
InterruptHandler SavedCardVector = nullptr;
BlockRoutine BlockHandler = &NoBlockRoutine;
StatusRoutine StatusHandler = &NoStatusRoutine;
uint8_t PlayHalf = 1;
volatile uint8_t PlaybackRunning = 0;
volatile uint8_t CardSilent = 0;

void NoBlockRoutine(int32_t) {}
void NoStatusRoutine(uint8_t) {}

namespace {

// Interrupt status bits of mixer register 0x82.
constexpr uint8_t Status8BitOrMidi = 0x01;
constexpr uint8_t Status16Bit = 0x02;
constexpr uint8_t StatusMpu = 0x04;

volatile uint8_t CardHooked = 0;

bool ValidLine(int16_t line) {
    return line >= 0 && line <= 15;
}

// The lines a Sound Blaster 16 can be set to raise.
bool CardLine(int16_t line) {
    return line == 2 || line == 5 || line == 7 || line == 10;
}

uint16_t MaskPort(int16_t line) {
    return line <= 7 ? MasterMaskPort : SlaveMaskPort;
}

uint8_t VectorOf(int16_t line) {
    return static_cast<uint8_t>(line <= 7 ? line + 8 : (line & 7) + 0x70);
}

uint16_t CardPort(uint16_t offset) {
    return static_cast<uint16_t>(CardSettings.BasePort + offset);
}

// A DSP reset ends output at once, without waiting for the end of a block.
void StopCardNow() {
    PortOutByte(CardPort(DspResetPort), 1);
    for (int i = 0; i < 3; ++i)
        (void)PortInByte(CardPort(DspResetPort));
    PortOutByte(CardPort(DspResetPort), 0);
}

// On a way out during playback: the card stops, and the vector goes back.
void StopCardOnExit() {
    if (PlaybackRunning) {
        StopCardNow();
        PlaybackRunning = 0;
    }
    if (CardHooked)
        UnhookCardIrq();
}

// Waits until RingHalf is `half`; false when the stream has stopped. A key does not end
// the wait: the card starts, and the key is the caller's to act on or to discard.
bool WaitForRingHalf(uint8_t half) {
    while (RingHalf != half) {
        if (ReceiverSignalLost())
            return false;
        Idle();
    }
    return true;
}

void WriteMessageLine(const char* text) {
    WriteLn(); // the prompt before the monitor ends without a line end
    WriteLn(text);
}

} // namespace

void ResetBlasterLibrary() {
    CardSettings = BlasterSettings{};
    MixerSettings = BlasterSettings{};
    DspWriteBudget = 65535;
    DspReadBudget = 65535;
    HeldDmaBlock = 0xFFFF;
    NewDmaBlock = 0xFFFF;
    BlockCount = 0;
    SeenBlocks = 0;
    SavedCardVector = nullptr;
    BlockHandler = &NoBlockRoutine;
    StatusHandler = &NoStatusRoutine;
    PlayHalf = 1;
    PlaybackRunning = 0;
    CardSilent = 0;
    CardHooked = 0;
}

// ---------------------------------------------------------------- interrupt lines

void IrqEnable(int16_t line) {
    uint16_t port = MaskPort(line);
    PortOutByte(port, static_cast<uint8_t>(PortInByte(port) & ~(1u << (line & 7))));
}

void IrqDisable(int16_t line) {
    uint16_t port = MaskPort(line);
    PortOutByte(port, static_cast<uint8_t>(PortInByte(port) | (1u << (line & 7))));
}

void IrqEndOfInterrupt(int16_t line) {
    if (line > 7)
        PortOutByte(SlaveCommandPort, EndOfInterrupt);
    PortOutByte(MasterCommandPort, EndOfInterrupt);
}

InterruptHandler IrqSetHandler(int16_t line, InterruptHandler handler) {
    if (!ValidLine(line))
        return nullptr;
    uint8_t vector = VectorOf(line);
    IrqDisable(line);
    DisableInterrupts();
    InterruptHandler previous = GetIntVec(vector);
    SetIntVec(vector, handler);
    EnableInterrupts();
    if (handler)
        IrqEnable(line);
    return previous;
}

void HookCardIrq() {
    SavedCardVector = IrqSetHandler(CardSettings.Irq, &CardInterrupt);
    CardHooked = ValidLine(CardSettings.Irq);
    AddExitProcOnce(&StopCardOnExit);
}

void UnhookCardIrq() {
    (void)IrqSetHandler(CardSettings.Irq, SavedCardVector);
    CardHooked = 0;
}

// ---------------------------------------------------------------- blocks

void CardInterrupt() {
    BlockCount = BlockCount + 1;
    if (CardSettings.DspVersion >= 0x0400) {
        uint8_t status = MixerRead(MixerInterruptStatus);
        if (StatusHandler != &NoStatusRoutine)
            StatusHandler(status);
        if (status & Status8BitOrMidi)
            (void)PortInByte(CardPort(DspReadStatusPort));
        if (status & Status16Bit)
            (void)PortInByte(CardPort(DspAck16Port));
        if ((status & StatusMpu) && CardSettings.MidiPort != NotGiven)
            (void)PortInByte(static_cast<uint16_t>(CardSettings.MidiPort));
    } else {
        (void)PortInByte(CardPort(DspReadStatusPort));
    }
    if (BlockHandler != &NoBlockRoutine)
        BlockHandler(BlockCount);
    IrqEndOfInterrupt(CardSettings.Irq);
}

void MarkBlocks() {
    SeenBlocks = BlockCount;
}

namespace {

// WaitNextBlock, and the monitor's wait, which also ends as soon as its stop test is true.
bool WaitForBlock(BlockRoutine idle, int32_t argument, bool (*stopTest)()) {
    bool lost = BlockCount - SeenBlocks > 1;
    SeenBlocks = BlockCount;
    uint16_t start = BiosTickWord();
    while (BlockCount == SeenBlocks) {
        if (idle != &NoBlockRoutine)
            idle(argument);
        if (stopTest && stopTest())
            break;
        if (BlockCount != SeenBlocks) // came while the stop test ran
            break;
        if (TicksBetween(start, BiosTickWord()) > BlockWaitTicks) {
            CardSilent = 1;
            break;
        }
        Idle();
    }
    return lost;
}

} // namespace

bool WaitNextBlock(BlockRoutine idle, int32_t argument) {
    return WaitForBlock(idle, argument, nullptr);
}

void ClearBuffer(FarPtr buffer, uint16_t count) {
    if (count == 0)
        return;
    if (uint8_t* bytes = HostPointer(buffer, count))
        std::memset(bytes, 0, count);
}

// ---------------------------------------------------------------- playback

void StartPlayback(FarPtr ring, uint16_t size) {
    uint16_t rate = PlaybackRate;
    bool stereo = true;
    (void)LimitRate(rate, false, stereo);
    PlaybackRunning = 0;
    CardSilent = 0;
    // Without a line the card can raise or a channel of its own the card cannot be played
    // (channel 4 is the cascade of the two controllers); another line's vector is not ours.
    if (!CardLine(CardSettings.Irq) || CardSettings.Dma16 < 0 || CardSettings.Dma16 > 7 ||
        CardSettings.Dma16 == 4) {
        WriteMessageLine(NoLineMessage);
        return;
    }
    HookCardIrq();
    ClearBuffer(ring, size);
    RingHalf = 0;
    WriteIndex = 0;
    // The capture fills the whole ring once and starts again at its beginning.
    if (!WaitForRingHalf(1) || !WaitForRingHalf(0)) {
        if (ReceiverSignalLost())
            WriteMessageLine(NoSignalAtStartMessage);
        return;
    }
    SetMixerLevel(2, 255, 255);
    DmaStart(CardSettings.Dma16, ring, size, DmaAutoInitPlayback);
    (void)SetOutputRate(rate);
    uint16_t length = static_cast<uint16_t>(size / 4 - 1);
    (void)DspWrite(DspPlay16AutoInit);
    (void)DspWrite(PlaybackMode);
    (void)DspWrite(static_cast<uint8_t>(length));
    (void)DspWrite(static_cast<uint8_t>(length >> 8));
    PlaybackRunning = 1;
    MarkBlocks();
}

namespace {

// Holds the paused card until the capture fills PlayHalf; a stopped stream is told once,
// and the wait goes on until the stream is back or the stop test is true.
void WaitForCapture(bool (*stopTest)()) {
    bool told = false;
    while (RingHalf != PlayHalf) {
        if (stopTest())
            return;
        if (!told && ReceiverSignalLost()) {
            WriteMessageLine(NoSignalMessage);
            told = true;
        }
        if (RingHalf != PlayHalf) // the stop test may have let the capture run
            Idle();
    }
}

void WaitForStop(bool (*stopTest)()) {
    while (!stopTest())
        Idle();
}

} // namespace

void MonitorLoop(bool (*stopTest)()) {
    if (!PlaybackRunning) {
        WaitForStop(stopTest);
        return;
    }
    PlayHalf = 1;
    do {
        if (WaitForBlock(&NoBlockRoutine, 0, stopTest))
            WriteLn(DataLostMessage);
        if (BlockCount == SeenBlocks) { // the stop test, or no block in time
            if (CardSilent) {
                (void)DspWrite(DspPause16);
                WriteMessageLine(NoCardInterruptMessage);
                WaitForStop(stopTest);
            }
            return;
        }
        PlayHalf = static_cast<uint8_t>(1 - PlayHalf);
        if (PlayHalf != RingHalf) {
            (void)DspWrite(DspPause16);
            WaitForCapture(stopTest);
            (void)DspWrite(DspContinue16);
        }
    } while (!stopTest());
}

void StopPlayback(FarPtr ring, uint16_t size) {
    ClearBuffer(ring, size);
    if (PlaybackRunning) {
        if (!CardSilent) {
            (void)DspWrite(DspExitAutoInit16);
            (void)WaitNextBlock(&NoBlockRoutine, 0);
        }
        if (CardSilent)
            StopCardNow(); // no block end to stop on
        PlaybackRunning = 0;
    }
    if (CardHooked)
        UnhookCardIrq();
}
