/*
 * Turns the BLASTER text into a settings record. For each letter, ParseBlaster has TextAfterKey
 * cut out the text behind it and HexValue read the number at the start of that tail. A missing
 * letter gives an empty tail, which HexValue turns into NotGiven.
 */
#include "soundblaster/blaster_settings.h"

bool operator==(const BlasterSettings& a, const BlasterSettings& b) {
    return a.BasePort == b.BasePort && a.MixerPort == b.MixerPort && a.MidiPort == b.MidiPort &&
           a.Dma8 == b.Dma8 && a.Dma16 == b.Dma16 && a.Irq == b.Irq &&
           a.DspVersion == b.DspVersion && a.CardName == b.CardName;
}

std::string UpperCopy(std::string_view text) {
    std::string copy(text);
    for (char& c : copy)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return copy;
}

std::string TextAfterKey(std::string_view text, std::string_view key) {
    if (text.empty() || key.empty())
        return {};
    size_t p = UpperCopy(text).find(UpperCopy(key));
    if (p == std::string::npos)
        return {};
    return std::string(text.substr(p + key.size()));
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int16_t HexValue(std::string_view text, int16_t fallback) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    uint16_t value = 0;
    bool digits = false;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        // For "A220" the tail "220" gives 2, then 34, then 544 (220 hex); a fifth digit would push
        // the first out of the 16 bits.
        value = static_cast<uint16_t>(value * 16 + HexDigit(text[i]));
        digits = true;
    }
    // Values from 8000 hex up come back negative, and FFFF equals NotGiven.
    return digits ? static_cast<int16_t>(value) : fallback;
}

int16_t ParseBlaster(BlasterSettings& settings, std::string_view text) {
    if (text.empty())
        return NotGiven;
    text = text.substr(0, MaxTextLength);
    settings.BasePort = HexValue(TextAfterKey(text, "A"), NotGiven);
    settings.MixerPort = HexValue(TextAfterKey(text, "M"), NotGiven);
    // Without M the mixer shares the DSP base, which is itself NotGiven when A is missing.
    if (settings.MixerPort == NotGiven)
        settings.MixerPort = settings.BasePort;
    settings.MidiPort = HexValue(TextAfterKey(text, "P"), NotGiven);
    settings.DspVersion = 0xFFFF;
    settings.Irq = HexValue(TextAfterKey(text, "I"), NotGiven);
    settings.Dma8 = HexValue(TextAfterKey(text, "D"), NotGiven);
    settings.Dma16 = HexValue(TextAfterKey(text, "H"), NotGiven);
    return 0;
}
