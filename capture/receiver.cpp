#include "capture/receiver.h"

#include "capture/bios_ticks.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace dos;

CaptureProgram CaptureStyle = PlainRecorder;

volatile uint8_t CurrentBank = 0;
volatile uint16_t WriteIndex = 0;
volatile uint8_t BankToWrite = 0;
volatile uint8_t RealtimeMode = 0;
volatile uint8_t RingHalf = 0;
uint16_t* volatile RingBuffer = nullptr;
InterruptHandler SavedReceiverVector = nullptr;
volatile uint16_t IrqWordCount = 0;
volatile uint8_t ReceiverArmed = 0;
double Amplification = 1.0;
volatile uint8_t ClipFlag = 0;
volatile uint8_t RecordBlock = 1;
volatile uint8_t FullBlock = 0;
volatile uint16_t BlockIndex = 0;

uint16_t CaptureBank[2][BankWords];
uint16_t* CountingBank[2] = {nullptr, nullptr};
uint16_t* RecordBlocks[3] = {nullptr, nullptr, nullptr};

volatile uint32_t BanksCompleted = 0;

namespace {

// Set while the card is armed, whatever the program; the exit procedure disarms by it.
volatile uint8_t CardArmed = 0;
volatile uint8_t ReceiverTimedOut = 0;
volatile uint16_t LastCaptureTick = 0;

// Two seconds of BIOS ticks without a capture interrupt: the stream has stopped.
constexpr uint16_t SignalLostTicks = 37;

void SendEndOfInterrupt() {
    PortOutByte(SlaveCommandPort, EndOfInterrupt);
    PortOutByte(MasterCommandPort, EndOfInterrupt);
}

uint16_t ReadWord() {
    return PortInWord(ReceiverDataPort);
}
uint16_t ReadStatus() {
    return PortInWord(ReceiverStatusPort);
}

void NoteCapture() {
    LastCaptureTick = BiosTickWord();
}

// Polls until a word is waiting; false when none came within the bound.
bool WaitForWord() {
    for (uint32_t polls = 0; polls < AlignPollLimit; ++polls)
        if (ReadStatus() & StatusWordWaiting)
            return true;
    return false;
}

void MaskReceiver() {
    PortOutByte(SlaveMaskPort, PortInByte(SlaveMaskPort) | ReceiverMaskBit);
}

void UnmaskReceiver() {
    PortOutByte(SlaveMaskPort, PortInByte(SlaveMaskPort) & static_cast<uint8_t>(~ReceiverMaskBit));
}

// The card stays armed only while this program runs: an exit procedure disarms it on every
// way out (a file error during a recording included).
void DisarmOnExit() {
    if (CardArmed)
        DisarmReceiver();
}

void InstallCaptureRoutine() {
    InterruptHandler routine = &BankFlipCapture;
    switch (CaptureStyle) {
    case PlainRecorder:
        routine = RealtimeMode ? &BurstRingCapture : &BankFlipCapture;
        break;
    case AmplifyingRecorder:
        routine = RealtimeMode ? &AmplifyingBurstRingCapture : &AmplifyingBankFlipCapture;
        break;
    case LiveRecorder:
        routine = &DualBurstCapture;
        break;
    case WindowsRecorder:
        routine = &CountingBankFlipCapture;
        break;
    case RawWriter:
        routine = &SelfAligningBankFlipCapture;
        break;
    }
    SetIntVec(ReceiverVector, routine);
}

} // namespace

void ArmReceiver() {
    if (CaptureStyle == WindowsRecorder && ReceiverArmed)
        return;
    SavedReceiverVector = GetIntVec(ReceiverVector);
    CardArmed = 1;
    ReceiverTimedOut = 0;
    BanksCompleted = 0;
    LastCaptureTick = BiosTickWord();
    AddExitProcOnce(&DisarmOnExit);
    if (CaptureStyle == RawWriter) {
        // The raw writer has no alignment routine, and unmasks before it reads the ports.
        SetIntVec(ReceiverVector, &SelfAligningBankFlipCapture);
        UnmaskReceiver();
        (void)PortInWord(ReceiverArmPort);
        (void)PortInWord(ReceiverStatusPort);
        return;
    }
    SetIntVec(ReceiverVector, &AlignmentRoutine);
    (void)PortInWord(ReceiverArmPort);
    (void)PortInWord(ReceiverStatusPort);
    UnmaskReceiver();
    if (CaptureStyle == WindowsRecorder)
        ReceiverArmed = 1;
}

void DisarmReceiver() {
    MaskReceiver();
    SetIntVec(ReceiverVector, SavedReceiverVector);
    CardArmed = 0;
    if (CaptureStyle == WindowsRecorder)
        ReceiverArmed = 0;
}

uint32_t SkipLostBanks(uint32_t& banksWritten) {
    uint32_t completed = BanksCompleted;
    if (completed <= banksWritten + 1)
        return 0;
    uint32_t lost = completed - banksWritten - 1;
    banksWritten = completed - 1;
    // Bank k (from 1) was filled in buffer (k - 1) mod 2; the newest complete one is intact.
    BankToWrite = static_cast<uint8_t>((completed - 1) & 1);
    return lost;
}

bool ReceiverSignalLost() {
    if (ReceiverTimedOut)
        return true;
    if (!CardArmed)
        return false;
    // The capture's tick first: a capture interrupt between the two readings then only
    // makes the span shorter.
    uint16_t last = LastCaptureTick;
    return TicksBetween(last, BiosTickWord()) > SignalLostTicks;
}

namespace {

// p held to -32767..32767 without a branch; a product that is not a number, which no finite
// factor gives, ends at -32767.
inline double Limited(double p) {
#if defined(__SSE2__)
    __m128d v = _mm_max_sd(_mm_set_sd(p), _mm_set_sd(-32767.0));
    return _mm_cvtsd_f64(_mm_min_sd(v, _mm_set_sd(32767.0)));
#else
    p = p > -32767.0 ? p : -32767.0;
    return p < 32767.0 ? p : 32767.0;
#endif
}

} // namespace

uint16_t AmplifyWord(uint16_t word) {
    double p = static_cast<int16_t>(word) * Amplification;
    if (p > 32767 || p < -32767) // rare: a branch the predictor gets right
        ClipFlag = 1;
    p = Limited(p);
    // Halves away from zero: the largest double below one half, with the product's sign,
    // added and the sum truncated. Below one half the sum stays below the next integer (it
    // rounds to at most the double just below it), from one half on it reaches it.
    return static_cast<uint16_t>(static_cast<int32_t>(p + std::copysign(0.49999999999999994, p)));
}

// ---------------------------------------------------------------- interrupt routines
//
// The capture routines run for every word: they are flattened, so that their port reads
// (the machine's access and the card's FIFO) are compiled into them.

// First interrupt after arming: drain the card, count eleven words, and start the capture
// on the first word of a stereo frame. When the stream stops meanwhile (the waits are
// bounded by poll counts, since ticks stand still here), the card is masked and the saved
// vector put back, and ReceiverSignalLost() tells the main loop.
void AlignmentRoutine() {
    uint32_t drained = 0;
    do {
        (void)ReadWord();
    } while ((ReadStatus() & StatusWordWaiting) && ++drained < DrainWordLimit);

    uint16_t s = 0;
    for (int pass = 0; pass < 11; ++pass) {
        bool arrived = WaitForWord();
        if (arrived) {
            s = ReadStatus();
            (void)ReadWord();
            arrived = WaitForWord();
        }
        if (!arrived) {
            MaskReceiver();
            SetIntVec(ReceiverVector, SavedReceiverVector);
            ReceiverTimedOut = 1;
            SendEndOfInterrupt();
            return;
        }
    }
    if (s & StatusFirstWord)
        (void)ReadWord();
    InstallCaptureRoutine();
    NoteCapture();
    SendEndOfInterrupt();
}

namespace {

// A routine's place in the banks or the ring: read from the shared variables when it starts,
// held in registers while it runs (interrupts are off, so the main loop cannot look in
// between) and stored back when it ends, by any way out. A bank completed or a ring half
// filled is told at once.
struct Cursor {
    uint8_t bank = CurrentBank;
    uint16_t index = WriteIndex;
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() {
        CurrentBank = bank;
        WriteIndex = index;
    }
};

// One word into the current bank of `words` words, flipping when it is full.
inline void StoreInBank(Cursor& at, uint16_t* const banks[2], uint16_t words, uint16_t word) {
    banks[at.bank][at.index] = word;
    at.index = static_cast<uint16_t>(at.index + 1);
    if (at.index == words) {
        at.index = 0;
        at.bank = static_cast<uint8_t>(1 - at.bank);
        BanksCompleted = BanksCompleted + 1;
    }
}

// One word into the ring `ring`, its halves told by RingHalf.
inline void StoreInRing(Cursor& at, uint16_t* ring, uint16_t word) {
    ring[at.index] = word;
    at.index = static_cast<uint16_t>(at.index + 1);
    if (at.index == RingHalfWords)
        RingHalf = 1;
    if (at.index == RingWords) {
        RingHalf = 0;
        at.index = 0;
    }
}

uint16_t* const StaticBanks[2] = {CaptureBank[0], CaptureBank[1]};

} // namespace

[[gnu::flatten]] void BankFlipCapture() {
    {
        Cursor at;
        uint32_t taken = 0;
        do {
            StoreInBank(at, StaticBanks, BankWords, ReadWord());
        } while ((ReadStatus() & StatusWordWaiting) && ++taken < DrainWordLimit);
    }
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void BurstRingCapture() {
    {
        Cursor at;
        uint16_t* const ring = RingBuffer;
        for (int i = 0; i < BurstWords; ++i)
            StoreInRing(at, ring, ReadWord());
    }
    (void)ReadStatus();
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void AmplifyingBankFlipCapture() {
    {
        Cursor at;
        uint32_t taken = 0;
        do {
            StoreInBank(at, StaticBanks, BankWords, AmplifyWord(ReadWord()));
        } while ((ReadStatus() & StatusWordWaiting) && ++taken < DrainWordLimit);
    }
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void AmplifyingBurstRingCapture() {
    {
        Cursor at;
        uint16_t* const ring = RingBuffer;
        for (int i = 0; i < BurstWords; ++i)
            StoreInRing(at, ring, AmplifyWord(ReadWord()));
    }
    (void)ReadStatus();
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void DualBurstCapture() {
    {
        Cursor at;
        uint16_t* const ring = RingBuffer;
        for (int i = 0; i < BurstWords; ++i) {
            uint16_t word = ReadWord();
            StoreInRing(at, ring, word);
            RecordBlocks[RecordBlock][BlockIndex] = word;
            BlockIndex = static_cast<uint16_t>(BlockIndex + 1);
            if (BlockIndex == RecordBlockWords) {
                BlockIndex = 0;
                FullBlock = RecordBlock;
                RecordBlock = static_cast<uint8_t>(RecordBlock + 1);
                if (RecordBlock > 2)
                    RecordBlock = 1;
                BanksCompleted = BanksCompleted + 1;
            }
            (void)ReadStatus();
        }
    }
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void CountingBankFlipCapture() {
    IrqWordCount = 0;
    {
        Cursor at;
        uint32_t taken = 0;
        do {
            StoreInBank(at, CountingBank, CountingBankWords, ReadWord());
            IrqWordCount = static_cast<uint16_t>(IrqWordCount + 1);
        } while ((ReadStatus() & StatusWordWaiting) && ++taken < DrainWordLimit);
    }
    NoteCapture();
    SendEndOfInterrupt();
}

[[gnu::flatten]] void SelfAligningBankFlipCapture() {
    {
        Cursor at;
        uint16_t s;
        uint32_t taken = 0;
        do {
            CaptureBank[at.bank][at.index] = ReadWord();
            at.index = static_cast<uint16_t>(at.index + 1);
            s = ReadStatus();
            // When the word at the head is a frame's first, the one just stored at an even
            // position was a second word: the next word overwrites it.
            if ((at.index & 1) && (s & StatusFirstWord))
                at.index = static_cast<uint16_t>(at.index - 1);
            if (at.index >= BankWords) {
                at.index = 0;
                at.bank = static_cast<uint8_t>(1 - at.bank);
                BanksCompleted = BanksCompleted + 1;
            }
        } while ((s & StatusWordWaiting) && ++taken < DrainWordLimit);
    }
    NoteCapture();
    SendEndOfInterrupt();
}

void ResetCaptureLibrary() {
    CaptureStyle = PlainRecorder;
    CurrentBank = 0;
    WriteIndex = 0;
    BankToWrite = 0;
    RealtimeMode = 0;
    RingHalf = 0;
    RingBuffer = nullptr;
    SavedReceiverVector = nullptr;
    IrqWordCount = 0;
    ReceiverArmed = 0;
    Amplification = 1.0;
    ClipFlag = 0;
    RecordBlock = 1;
    FullBlock = 0;
    BlockIndex = 0;
    CountingBank[0] = CountingBank[1] = nullptr;
    RecordBlocks[0] = RecordBlocks[1] = RecordBlocks[2] = nullptr;
    BanksCompleted = 0;
    CardArmed = 0;
    ReceiverTimedOut = 0;
    LastCaptureTick = 0;
}
