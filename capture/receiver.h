// The receiver card's capture core: the shared capture state, arming and disarming, the
// alignment routine and the capture interrupt routines.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

// Receiver card ports and interrupt.
constexpr uint16_t ReceiverDataPort = 0x300;
constexpr uint16_t ReceiverStatusPort = 0x302;
constexpr uint16_t ReceiverArmPort = 0x304;
constexpr uint8_t ReceiverVector = 0x72;  // IRQ 10
constexpr uint8_t ReceiverMaskBit = 0x04; // bit 2 of the slave mask register
// The 8259 pair's ports, and the non-specific end of interrupt.
constexpr uint16_t MasterCommandPort = 0x20;
constexpr uint16_t MasterMaskPort = 0x21;
constexpr uint16_t SlaveCommandPort = 0xA0;
constexpr uint16_t SlaveMaskPort = 0xA1;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr uint16_t StatusWordWaiting = 0x01;
constexpr uint16_t StatusFirstWord = 0x80;

// Buffer sizes in words.
constexpr uint16_t BankWords = 15360;         // DOS recorders and RAWTEST: 30720 bytes
constexpr uint16_t CountingBankWords = 31744; // the Windows recorder: 63488 bytes
constexpr uint16_t RingWords = 8192;          // the playback ring: 16384 bytes
constexpr uint16_t RingHalfWords = 4096;
constexpr uint16_t RecordBlockWords = 8192; // RECLIVE's recording blocks
constexpr uint16_t BurstWords = 1024;

// Which capture routine the alignment routine installs (and, for the raw writer, which
// ArmReceiver installs itself): one per kind of program.
enum CaptureProgram : uint8_t {
    PlainRecorder,      // RECMON, RECPLAY, RECMEAS: bank flip, or burst ring in realtime mode
    AmplifyingRecorder, // RECAMP: the amplifying variants
    LiveRecorder,       // RECLIVE: dual burst
    WindowsRecorder,    // TORMIXEL: counting bank flip
    RawWriter,          // RAWTEST: self-aligning bank flip, no alignment routine
};
extern CaptureProgram CaptureStyle;

// Shared capture state: written by the interrupt routines, read by the main loop.
extern volatile uint8_t CurrentBank;
extern volatile uint16_t WriteIndex;
extern volatile uint8_t BankToWrite;
extern volatile uint8_t RealtimeMode;
extern volatile uint8_t RingHalf;
extern uint16_t* volatile RingBuffer;
extern dos::InterruptHandler SavedReceiverVector;
extern volatile uint16_t IrqWordCount;
extern volatile uint8_t ReceiverArmed;
extern double Amplification;
extern volatile uint8_t ClipFlag;
extern volatile uint8_t RecordBlock;
extern volatile uint8_t FullBlock;
extern volatile uint16_t BlockIndex;

// Capture banks of the DOS recorders, and the Windows recorder's heap banks.
extern uint16_t CaptureBank[2][BankWords];
extern uint16_t* CountingBank[2];
// RECLIVE: entry 0 is the ring, entries 1 and 2 the recording blocks.
extern uint16_t* RecordBlocks[3];

// Banks completed since the last arming: the main loop compares it with the banks it has
// written, so that a bank lost to an overrun does not go unnoticed.
extern volatile uint32_t BanksCompleted;

// For the bank recorders' main loops, right before a bank is written: when the capture has
// completed two or more banks that the loop has not written, all but the newest are gone
// (the capture is filling, or about to fill, their buffers again); the newest stays whole
// until the capture completes the next one. Points BankToWrite at the newest complete bank,
// counts the lost ones into `banksWritten` and returns how many were lost (0 when the loop
// keeps up).
uint32_t SkipLostBanks(uint32_t& banksWritten);

// Every variable above as at program start (the card is not touched): for a second run of
// a program in one process, as the tests do.
void ResetCaptureLibrary();
void ArmReceiver();
void DisarmReceiver();

// True when the stream has stopped: the alignment found no words in time (it then masked
// IRQ 10 and put the saved vector back), or no capture interrupt came for two seconds.
bool ReceiverSignalLost();

// The interrupt routines, installed on vector 0x72.
void AlignmentRoutine();
void BankFlipCapture();
void BurstRingCapture();
void AmplifyingBankFlipCapture();
void AmplifyingBurstRingCapture();
void DualBurstCapture();
void CountingBankFlipCapture();
void SelfAligningBankFlipCapture();

// Poll bounds of the waits inside the interrupt routines (ticks stand still there).
constexpr uint32_t AlignPollLimit = 200000; // about 0.2 s of polling per counted word
constexpr uint32_t DrainWordLimit = 65536;  // words one interrupt takes at most

// The amplification of one word, as the amplifying routines store it.
uint16_t AmplifyWord(uint16_t word);
