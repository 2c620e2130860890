/*
 * Answers the mixer's data port for whichever register the index port selected last. Level writes
 * are masked, stored and folded into one cached gain per channel, which scale() applies to the
 * samples. Writes to the select registers change the IRQ and DMA channels that the sound card asks
 * for at each use. A register outside the model is ignored on write, reads as the bus default and
 * is noted once.
 */
#include "sb16_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pcsim {

namespace {

constexpr uint8_t FullVolume = 0xF8; // 31 in bits 7..3: 0 dB
constexpr uint8_t LevelBits = 0xF8;
constexpr uint8_t SpeakerBits = 0xC0;
constexpr int32_t UnitGain = 65536;
constexpr uint8_t BusDefault = 0xFF;

// IRQ select bits 0-3 stand for IRQ 2, 5, 7, 10.
constexpr unsigned IrqChoices[4] = {2, 5, 7, 10};

uint8_t IrqSelectBits(unsigned irq) {
    for (unsigned i = 0; i < 4; ++i)
        if (IrqChoices[i] == irq)
            return static_cast<uint8_t>(1u << i);
    return 0;
}

// DMA select bits 0, 1, 3 for channels 0, 1, 3; bits 5, 6, 7 for channels 5, 6, 7.
uint8_t DmaSelectBits(unsigned dma8, unsigned dma16) {
    // A 16-bit channel below 4 means that words go through the 8-bit channel, so it adds no bit of
    // its own.
    return static_cast<uint8_t>((1u << dma8) | (dma16 >= 4 ? 1u << dma16 : 0u));
}

// A 5-bit level (bits 7..3) in Q16: 2 dB a step below 31, which is 0 dB.
int32_t LevelGain(uint8_t reg) {
    const int steps = 31 - (reg >> 3);
    if (steps == 0)
        return UnitGain;
    // Level 0xF0 is one step down: 65536 * 10^-0.1 gives 52057. Level 0 is 62 dB down and gives
    // 52, so it is not quite mute.
    return static_cast<int32_t>(std::lround(UnitGain * std::pow(10.0, -2.0 * steps / 20.0)));
}

} // namespace

// The sink is held by reference and must outlive the mixer.
Sb16Mixer::Sb16Mixer(unsigned irq, unsigned dma8, unsigned dma16, const NoteSink& note)
    : note_(note), irq_(irq), dma8_(dma8), dma16_(dma16) {
    reset();
}

void Sb16Mixer::reset() {
    // Only levels go back to their start values; the selected index and the IRQ and DMA choices
    // stay.
    levels_.fill(0);
    for (uint8_t reg = MasterLeft; reg <= MidiRight; ++reg)
        levels_[reg - MasterLeft] = FullVolume; // master, voice and MIDI at 0 dB
    updateGains();
}

void Sb16Mixer::updateGains() {
    // The product needs 64 bits, as two unit gains make 2^32. Shifted back they give exactly
    // 65536, the value that scale() and fullVolume() test for.
    gains_[0] = static_cast<int32_t>(
        (int64_t{LevelGain(level(MasterLeft))} * LevelGain(level(VoiceLeft))) >> 16);
    gains_[1] = static_cast<int32_t>(
        (int64_t{LevelGain(level(MasterRight))} * LevelGain(level(VoiceRight))) >> 16);
}

uint8_t Sb16Mixer::level(uint8_t reg) const {
    return reg >= MasterLeft && reg <= PcSpeaker ? levels_[reg - MasterLeft] : 0;
}

int16_t Sb16Mixer::scale(int16_t sample, unsigned channel) const {
    const int32_t gain = gains_[channel & 1];
    if (gain == UnitGain)
        return sample;
    // Adding half a unit before the shift rounds to nearest: 1000 at gain 52057 gives 794.
    const int64_t v = (int64_t{sample} * gain + 32768) >> 16;
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

bool Sb16Mixer::writeData(uint8_t value) {
    const uint8_t reg = index_;
    if (reg == Reset) { // any write resets the levels
        reset();
        return false;
    }
    if (reg >= MasterLeft && reg < PcSpeaker) { // 5-bit levels in bits 7..3
        levels_[reg - MasterLeft] = value & LevelBits;
        updateGains();
        return false;
    }
    switch (reg) {
    case PcSpeaker: // 2 bits in 7..6
        levels_[reg - MasterLeft] = value & SpeakerBits;
        return false;
    case IrqSelect: // bits 0-3: IRQ 2, 5, 7, 10; the lowest bit set counts
        for (unsigned i = 0; i < 4; ++i) {
            if (value >> i & 1) {
                irq_ = IrqChoices[i];
                // Returned even when the same IRQ is chosen again; the caller then moves a raised
                // interrupt to the selected line.
                return true;
            }
        }
        return false;
    case DmaSelect: // bits 0, 1, 3: 8-bit channel; 5, 6, 7: 16-bit channel
        for (unsigned ch : {0u, 1u, 3u})
            if (value >> ch & 1) {
                dma8_ = ch;
                break;
            }
        // Without a 16-bit bit, words use the 8-bit channel: 0x02 sets both to 1, while 0x22 sets
        // 1 and 5.
        dma16_ = dma8_;
        for (unsigned ch : {5u, 6u, 7u})
            if (value >> ch & 1) {
                dma16_ = ch;
                break;
            }
        return false;
    case IrqStatus: // read only
        return false;
    default:
        break;
    }
    char text[96];
    std::snprintf(text, sizeof text,
                  "sound blaster: mixer register 0x%02X not modelled: write 0x%02X ignored", reg,
                  value);
    noteOnce(reg, text);
    return false;
}

uint8_t Sb16Mixer::readData(uint8_t pendingIrqs) {
    const uint8_t reg = index_;
    if (reg >= MasterLeft && reg <= PcSpeaker)
        return level(reg);
    switch (reg) {
    case IrqSelect:
        return IrqSelectBits(irq_);
    case DmaSelect:
        return DmaSelectBits(dma8_, dma16_);
    case IrqStatus: // pending interrupt flags
        return pendingIrqs;
    default:
        break;
    }
    char text[80];
    std::snprintf(text, sizeof text,
                  "sound blaster: mixer register 0x%02X not modelled: reads 0xFF", reg);
    noteOnce(reg, text);
    return BusDefault;
}

void Sb16Mixer::noteOnce(uint8_t reg, const char* text) {
    // Reads and writes share this list, so a register noted for one is silent for the other.
    if (std::find(noted_.begin(), noted_.end(), reg) != noted_.end())
        return;
    noted_.push_back(reg);
    if (note_)
        note_(text);
}

} // namespace pcsim
