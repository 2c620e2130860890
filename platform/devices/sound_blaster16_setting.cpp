// PCSIM_SB: the Sound Blaster's keys, the parsers of their values, and its board line.
#include "sound_blaster16.h"

#include "options.h"

#include <stdexcept>

namespace pcsim {

namespace {

using Setting = SoundBlasterSetting;

bool ParsePort(std::string_view v, Setting& sb, std::string&) {
    const auto port = ParseHex(v, 0x220, 0x280);
    if (!port || (*port & 0x1F) != 0)
        return false;
    sb.port = static_cast<uint16_t>(*port);
    return true;
}

// IRQ 10 is the receiver card's, and the card's IRQ 2 is line 9 on an AT, which this
// machine's BIOS does not pass on to vector 0x0A.
bool ParseIrq(std::string_view v, Setting& sb, std::string&) {
    const auto irq = ParseInteger(v, 0, 15);
    if (!irq || (*irq != 5 && *irq != 7))
        return false;
    sb.irq = static_cast<unsigned>(*irq);
    return true;
}

bool ParseDma(std::string_view v, Setting& sb, std::string&) {
    const auto dma = ParseInteger(v, 0, 3);
    if (!dma || *dma == 2)
        return false;
    sb.dma = static_cast<unsigned>(*dma);
    return true;
}

// MAJOR.MINOR with two minor digits, as the version command answers them.
bool ParseDsp(std::string_view v, Setting& sb, std::string&) {
    const auto dot = v.find('.');
    const auto major = dot == 1 ? ParseInteger(v.substr(0, 1), 1, 4) : std::nullopt;
    const auto minor = dot == 1 && v.size() == 4 ? ParseInteger(v.substr(2), 0, 99) : std::nullopt;
    if (!major || !minor)
        return false;
    sb.dspMajor = static_cast<uint8_t>(*major);
    sb.dspMinor = static_cast<uint8_t>(*minor);
    return true;
}

bool ParseOut(std::string_view v, Setting& sb, std::string& why) {
    const auto out = ParseAudioOut(v, why);
    if (out)
        sb.out = *out;
    return out.has_value();
}

constexpr OptionField<Setting> Fields[] = {
    {{"port=HEX"}, ParsePort, "220, 240, 260 or 280 (hex)"},
    {{"irq=N"}, ParseIrq, "5 or 7 (2 is line 9 on this PC, 10 is the receiver card's)"},
    {{"dma=N"}, ParseDma, "0, 1 or 3 (2 is the floppy's)"},
    {{"hdma=N"}, ParseNumberField<Setting, &Setting::hdma, 5, 7>, "5, 6 or 7"},
    {{"mpu=HEX"},
     ParseNumberField<Setting, &Setting::mpu, 0x330, 0x330, Digits::Hex>,
     "330 (hex; 300 is the receiver card's)"},
    {{"dsp=VERSION"}, ParseDsp, "a DSP version such as 1.05, 2.01, 3.02 or 4.05"},
    {{"ppm=N"},
     ParseNumberField<Setting, &Setting::ppm, -MaxPpm, MaxPpm>,
     "a clock offset from -100000 to 100000"},
    {{"out=OUTPUT"}, ParseOut, "null, wav:PATH, pulse, pulse:SINK, alsa or alsa:DEVICE"},
};

// The card at its base, its IRQ numbers as an AT wires them (2 is line 9).
BoardDevice Make(const Setting& sb, BoardSlot& slot) {
    if (!sb.present)
        return {};
    if (!slot.dma)
        throw std::logic_error("sound blaster 16: its board line comes before the DMA pair's");
    Machine& m = slot.machine;
    auto card = std::make_unique<SoundBlaster16>(
        sb, *slot.dma, [&m](unsigned irq) -> IrqLine& { return m.irq(irq == 2 ? 9 : irq); },
        std::move(slot.sound));
    card->setNoteSink(slot.note);
    return {std::move(card), {{sb.port, static_cast<uint16_t>(sb.port + 0x0F)}}};
}

// Read from the environment, the card plays to the host's sound.
void ReadDefaults(Setting& sb) {
    sb.out = {AudioOutSetting::Kind::Default, {}};
}

std::optional<Setting> Parse(std::string_view text, std::string& error) {
    Setting sb;
    ReadDefaults(sb);
    return ParseDeviceOptions<Setting>({"sb16", Fields}, text, sb, error);
}

} // namespace

const DeviceDeclaration<SoundBlasterSetting> SoundBlasterDeclaration = {"PCSIM_SB", Parse, Make,
                                                                        ReadDefaults};

} // namespace pcsim
