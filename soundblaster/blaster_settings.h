// The BLASTER environment text and the settings record that the rest of the Sound Blaster
// library works from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int16_t NotGiven = -1; // 0xFFFF as an unsigned word

struct BlasterSettings {
    int16_t BasePort = NotGiven;  // A: DSP base port
    int16_t MixerPort = NotGiven; // M: mixer base port (index at +4, data at +5)
    int16_t MidiPort = NotGiven;  // P: MPU-401 data port
    int16_t Dma8 = NotGiven;      // D: 8-bit DMA channel
    int16_t Dma16 = NotGiven;     // H: 16-bit DMA channel
    int16_t Irq = NotGiven;       // I: interrupt line
    uint16_t DspVersion = 0xFFFF; // major * 256 + minor, filled by InitCard
    std::string CardName;         // filled by InitCard
};

bool operator==(const BlasterSettings& a, const BlasterSettings& b);

// A DOS text holds at most this many characters; a longer one is cut there.
constexpr size_t MaxTextLength = 255;

// 0: the record was filled from the text (every letter not found is NotGiven);
// NotGiven: the text is empty and the record is left as it was.
int16_t ParseBlaster(BlasterSettings& settings, std::string_view text);

// The part of `text` after the first occurrence of `key`, found without regard to case.
std::string TextAfterKey(std::string_view text, std::string_view key);
// The hexadecimal number at the start of `text` (after blanks), in 16 wrapping bits, or
// `fallback` when there is none.
int16_t HexValue(std::string_view text, int16_t fallback);
// `text` with a to z turned into A to Z.
std::string UpperCopy(std::string_view text);
