/*
 * Drives the card through port reads and writes whose addresses come from two module-wide records,
 * CardSettings for the DSP and MixerSettings for the mixer. InitCard fills both, so it comes
 * before the other calls. DSP bytes pass through DspWrite and DspRead, which poll a status bit and
 * draw on budgets that last across calls. The rate and capability checks go by the version
 * InitCard stored.
 */
#include "soundblaster/dsp.h"

#include "platform/dos/dos.h"

using namespace dos;

BlasterSettings CardSettings;
BlasterSettings MixerSettings;
uint16_t DspWriteBudget = 65535;
uint16_t DspReadBudget = 65535;

const char* const CardNames[5] = {
    "Unknown sound card", "SB 1.5 or SB MCV", "SB 2.0", "SB Pro or SB Pro MCV", "SB 16, SB 16 ASP",
};

// Right-only rows hold the left register too; SetMixerLevel adds the 1.
const MixerChannel MixerChannels[MixerChannelCount] = {
    {0x36, 3}, {0x38, 3}, {0x32, 3}, {0x30, 3}, {0x34, 3}, // CD, line, voice, master, MIDI
    {0x3A, 1}, {0x3B, 1},                                  // microphone, PC speaker
    {0x36, 1}, {0x38, 1}, {0x32, 1}, {0x30, 1}, {0x34, 1}, // left only
    {0x36, 2}, {0x38, 2}, {0x32, 2}, {0x30, 2}, {0x34, 2}, // right only
};

namespace {

uint16_t DspPort(uint16_t offset) {
    return static_cast<uint16_t>(CardSettings.BasePort + offset);
}
uint16_t MixerPortAt(uint16_t offset) {
    return static_cast<uint16_t>(MixerSettings.MixerPort + offset);
}

} // namespace

uint16_t DspWrite(uint8_t value) {
    // Only a busy poll costs budget, and nothing here refills it: three busy polls take 65535 to
    // 65532. If the last unit goes, the byte is not sent even if the DSP has just become ready.
    while ((PortInByte(DspPort(DspWritePort)) & DspBusy) && DspWriteBudget != 0)
        --DspWriteBudget;
    if (DspWriteBudget > 0)
        PortOutByte(DspPort(DspWritePort), value);
    return DspWriteBudget;
}

uint16_t DspRead(uint8_t& value) {
    while (!(PortInByte(DspPort(DspReadStatusPort)) & DspDataReady) && DspReadBudget != 0)
        --DspReadBudget;
    if (DspReadBudget > 0)
        value = PortInByte(DspPort(DspReadDataPort));
    return DspReadBudget;
}

int16_t DspReset() {
    // The reads of the reset port only pass time.
    PortOutByte(DspPort(DspResetPort), 1);
    for (int i = 0; i < 3; ++i)
        (void)PortInByte(DspPort(DspResetPort));
    PortOutByte(DspPort(DspResetPort), 0);
    for (int i = 0; i < 3; ++i)
        (void)PortInByte(DspPort(DspResetPort));
    uint8_t answer = 0;
    // A budget of 0 means no byte arrived, so silence and a wrong answer fail alike.
    if (DspRead(answer) == 0 || answer != DspResetAnswer)
        return -1;
    return 0;
}

int16_t DspIdentify(BlasterSettings& settings) {
    if (DspWrite(DspGetVersion) == 0)
        return SbIdentifyFailed;
    uint8_t major = 0, minor = 0;
    if (DspRead(major) == 0 || DspRead(minor) == 0)
        return SbIdentifyFailed;
    // Major in the high byte lets versions compare as plain numbers: 4 and 5 give 0x0405.
    settings.DspVersion = static_cast<uint16_t>(major * 256 + minor);
    // The major version is the index into CardNames; anything outside 1 to 4 takes entry 0.
    settings.CardName = CardNames[major >= 1 && major <= 4 ? major : 0];
    return SbOk;
}

int16_t InitCard(BlasterSettings& settings, bool reset) {
    if (settings.BasePort == NotGiven)
        return SbNoBasePort;
    // Must precede the reset and identification, which take their ports from CardSettings and not
    // from the parameter.
    CardSettings = settings;
    if (reset && DspReset() != 0)
        return SbResetFailed;
    if (DspIdentify(settings) != SbOk)
        return SbIdentifyFailed;
    if (settings.DspVersion >= 0x0400 && settings.Dma16 == NotGiven)
        settings.Dma16 = settings.Dma8;
    (void)MixerInit(settings, false);
    // Copied again because the version, name and DMA fallback were added to the caller's record
    // after the first copy.
    CardSettings = settings;
    return SbOk;
}

// On a DSP below 3.00 a stereo request returns false but has already lowered the rate and cleared
// the flag, so the same variables pass on a second call. From 3.00 up to 4.00 stereo halves the
// ceiling instead: 44100 becomes 22050 and the result is true.
bool LimitRate(uint16_t& rate, bool recording, bool& stereo) {
    uint16_t v = CardSettings.DspVersion;
    auto limit = [&rate](uint16_t l) {
        if (rate > l)
            rate = l;
    };
    auto dropStereo = [&stereo]() {
        if (!stereo)
            return true;
        stereo = false;
        return false;
    };
    if (v >= 0x0400) {
        limit(44100);
        return true;
    }
    if (v >= 0x0300) {
        limit(stereo ? 22050 : 44100);
        return true;
    }
    if (v >= 0x0210) {
        limit(recording ? 15000 : 44100);
        return dropStereo();
    }
    if (v >= 0x0100) {
        limit(recording ? 13000 : 23000);
        return dropStereo();
    }
    return false;
}

int16_t SetOutputRate(uint16_t rate) {
    // High byte first: 44100 is 0xAC44, sent as 0xAC, then 0x44. The first failed write skips the
    // rest.
    if (DspWrite(DspSetOutputRate) == 0 || DspWrite(static_cast<uint8_t>(rate >> 8)) == 0 ||
        DspWrite(static_cast<uint8_t>(rate)) == 0)
        return SbRateFailed;
    return SbOk;
}

bool CanStereo() {
    return CardSettings.DspVersion >= 0x0300;
}

int MaxSampleBits() {
    return CardSettings.DspVersion >= 0x0400 ? 16 : 8;
}

void MixerWrite(uint8_t reg, uint8_t value) {
    // The index port selects the register that the data port then reaches, so it is written first.
    PortOutByte(MixerPortAt(MixerIndexPort), reg);
    PortOutByte(MixerPortAt(MixerDataPort), value);
}

uint8_t MixerRead(uint8_t reg) {
    PortOutByte(MixerPortAt(MixerIndexPort), reg);
    return PortInByte(MixerPortAt(MixerDataPort));
}

void MixerReset() {
    MixerWrite(0, 0);
}

int16_t MixerInit(const BlasterSettings& settings, bool reset) {
    if (settings.MixerPort == NotGiven)
        return -1;
    MixerSettings = settings;
    if (reset)
        MixerReset();
    return 0;
}

void SetMixerLevel(uint16_t channel, uint16_t left, uint16_t right) {
    if (channel >= MixerChannelCount)
        return;
    // Drops the low three bits, so 255 is written as 248.
    uint8_t l = static_cast<uint8_t>(left & 0xFFF8);
    uint8_t r = static_cast<uint8_t>(right & 0xFFF8);
    const MixerChannel& c = MixerChannels[channel];
    if (c.kind == 1 || c.kind == 3)
        MixerWrite(c.reg, l);
    if (c.kind == 2 || c.kind == 3)
        MixerWrite(static_cast<uint8_t>(c.reg + 1), r);
}
