// The Sound Blaster's interrupt and the realtime playback of the receiver's ring: the card
// plays the ring with auto-initialised 16-bit DMA while the receiver's ring capture fills
// it, and the monitor loop holds the card back whenever it runs ahead of the capture.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

// Interrupt lines on the 8259 pair.
void IrqEnable(int16_t line);
void IrqDisable(int16_t line);
void IrqEndOfInterrupt(int16_t line);
// Installs `handler` for the line and returns the one it replaced; the line is unmasked when
// the handler is not nil. A line outside 0-15 touches nothing and gives nil.
dos::InterruptHandler IrqSetHandler(int16_t line, dos::InterruptHandler handler);
void HookCardIrq();
void UnhookCardIrq();

// Played blocks: counted by the card interrupt, noted by the main loop.
extern volatile int32_t BlockCount;
extern volatile int32_t SeenBlocks;
extern dos::InterruptHandler SavedCardVector;

using BlockRoutine = void (*)(int32_t);
using StatusRoutine = void (*)(uint8_t);
void NoBlockRoutine(int32_t);
void NoStatusRoutine(uint8_t);
// Called by the card interrupt when not the defaults above.
extern BlockRoutine BlockHandler;
extern StatusRoutine StatusHandler;

// The half the capture should be filling once the latest block has been played.
extern uint8_t PlayHalf;

// Set while the DSP plays (StartPlayback started it, StopPlayback not yet ended it), and
// when a wait for a block interrupt ran out.
extern volatile uint8_t PlaybackRunning;
extern volatile uint8_t CardSilent;

// The library's program-wide state (DSP, DMA block and playback) as a program starts with
// it, for a second run in one process.
void ResetBlasterLibrary();

// A block lasts about 46 ms; this many BIOS ticks (over half a second) without one: the
// card does not interrupt on its line.
constexpr uint16_t BlockWaitTicks = 10;

// The ring: 8192 words, and the DSP's length for it (words per block - 1).
constexpr uint16_t RingBytes = 16384;
constexpr uint16_t PlaybackRate = 44100;
constexpr uint8_t PlaybackMode = 0x30; // stereo, signed

// The library's console lines.
constexpr const char* DataLostMessage = "Data lost!";
constexpr const char* NoCardInterruptMessage =
    "No interrupt from the Sound Blaster, realtime sound stopped";
constexpr const char* NoSignalAtStartMessage =
    "No signal from the receiver card, realtime sound not started";
constexpr const char* NoSignalMessage = "No signal from the receiver card, realtime sound paused";
constexpr const char* NoLineMessage =
    "BLASTER interrupt or DMA channel not usable, realtime sound not started";

void CardInterrupt();
void MarkBlocks();
// True when a block interrupt came and went while the caller was not waiting. Waits for
// the next block at most BlockWaitTicks; when it runs out, CardSilent is set.
bool WaitNextBlock(BlockRoutine idle, int32_t argument);
void ClearBuffer(dos::FarPtr buffer, uint16_t count);

void StartPlayback(dos::FarPtr ring, uint16_t size);
// Returns as soon as `stopTest` is true (the recorders: a key was pressed); when the card
// stays silent or the stream stops, it says so and waits for that.
void MonitorLoop(bool (*stopTest)());
void StopPlayback(dos::FarPtr ring, uint16_t size);
