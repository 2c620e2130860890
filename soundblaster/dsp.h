// The Sound Blaster's DSP and mixer: byte access with poll budgets, reset and
// identification, what the found DSP can do, the output rate and the mixer levels.
#pragma once

#include "soundblaster/blaster_settings.h"

#include <cstdint>

// Result codes of InitCard and the DSP operations.
constexpr int16_t SbOk = 0;
constexpr int16_t SbNoBasePort = -1;
constexpr int16_t SbResetFailed = 1;
constexpr int16_t SbIdentifyFailed = 2;
constexpr int16_t SbRateFailed = 4;

// DSP ports, as offsets from BasePort.
constexpr uint16_t DspResetPort = 0x06;
constexpr uint16_t DspReadDataPort = 0x0A;
constexpr uint16_t DspWritePort = 0x0C;      // commands and data; read: write status
constexpr uint16_t DspReadStatusPort = 0x0E; // read also acknowledges an 8-bit interrupt
constexpr uint16_t DspAck16Port = 0x0F;
constexpr uint8_t DspBusy = 0x80;      // write status: not ready for a byte
constexpr uint8_t DspDataReady = 0x80; // read status: a byte is waiting
constexpr uint8_t DspResetAnswer = 0xAA;

// DSP commands.
constexpr uint8_t DspGetVersion = 0xE1;
constexpr uint8_t DspSetOutputRate = 0x41;
constexpr uint8_t DspPlay16AutoInit = 0xB6; // 16-bit output, auto-initialised, FIFO on
constexpr uint8_t DspPause16 = 0xD5;
constexpr uint8_t DspContinue16 = 0xD6;
constexpr uint8_t DspExitAutoInit16 = 0xD9;

// Mixer ports, as offsets from MixerPort.
constexpr uint16_t MixerIndexPort = 0x04;
constexpr uint16_t MixerDataPort = 0x05;
constexpr uint8_t MixerInterruptStatus = 0x82;

// The library's copies of the caller's record: DSP and card interrupt, and mixer.
extern BlasterSettings CardSettings;
extern BlasterSettings MixerSettings;

// Polls of the DSP that found it not ready may use these up once for the whole run; at 0
// every later call of that direction fails at once.
extern uint16_t DspWriteBudget;
extern uint16_t DspReadBudget;

extern const char* const CardNames[5];

struct MixerChannel {
    uint8_t reg;
    uint8_t kind; // 1: left to reg; 2: right to reg + 1; 3: left to reg, right to reg + 1
};
constexpr int MixerChannelCount = 17;
extern const MixerChannel MixerChannels[MixerChannelCount];

// The budget left; 0: the byte was not written (read: `value` unchanged).
uint16_t DspWrite(uint8_t value);
uint16_t DspRead(uint8_t& value);
// 0 when the DSP answered 0xAA, else -1.
int16_t DspReset();
// Fills DspVersion and CardName; 0, or 2 when a byte did not go through.
int16_t DspIdentify(BlasterSettings& settings);
// Takes the card into use: CardSettings and MixerSettings follow the caller's record,
// which gets the version, the name and the 16-bit DMA fallback.
int16_t InitCard(BlasterSettings& settings, bool reset);

// Limits the rate and the stereo flag to what the DSP can do; false when the asked
// combination is not possible.
bool LimitRate(uint16_t& rate, bool recording, bool& stereo);
int16_t SetOutputRate(uint16_t rate);
bool CanStereo();
int MaxSampleBits();

void MixerWrite(uint8_t reg, uint8_t value);
uint8_t MixerRead(uint8_t reg);
void MixerReset();
int16_t MixerInit(const BlasterSettings& settings, bool reset);
void SetMixerLevel(uint16_t channel, uint16_t left, uint16_t right);
