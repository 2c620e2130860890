// The Sound Blaster 16's mixer alone: registers written and read through its index.
#include "platform/devices/sb16_mixer.h"

#include <gtest/gtest.h>

namespace pcsim {
namespace {

// gtest builds a new fixture for each test, so the notes and the register values of one test don't
// reach the next.
class MixerTest : public ::testing::Test {
  protected:
    // Selecting the register first leaves the index at `reg`; the first test relies on this when
    // it calls `readIndex` after a read. `pending` matters for the interrupt status register,
    // whose value is handed in by the caller.
    uint8_t read(uint8_t reg, uint8_t pending = 0) {
        mixer.writeIndex(reg);
        return mixer.readData(pending);
    }
    bool write(uint8_t reg, uint8_t value) {
        mixer.writeIndex(reg);
        return mixer.writeData(value);
    }

    // The order of these three members matters: they are built top to bottom, the sink appends to
    // `notes`, and the mixer is given the sink.
    std::vector<std::string> notes;
    Sb16Mixer::NoteSink note = [this](const std::string& text) { notes.push_back(text); };
    Sb16Mixer mixer{7, 3, 6, note};
};

TEST_F(MixerTest, StartsAtFullVolumeWithTheCardsSetup) {
    for (unsigned reg = 0x30; reg <= 0x3B; ++reg)
        EXPECT_EQ(read(static_cast<uint8_t>(reg)), reg <= 0x35 ? 0xF8 : 0x00) << reg;
    EXPECT_EQ(read(Sb16Mixer::IrqSelect), 0x04);       // IRQ 7
    // One bit for each channel number: 1 << 3 is 0x08 and 1 << 6 is 0x40, together 0x48.
    EXPECT_EQ(read(Sb16Mixer::DmaSelect), 0x48);       // DMA 3 and 6
    EXPECT_EQ(read(Sb16Mixer::IrqStatus, 0x03), 0x03); // the DSP's flags as given
    EXPECT_EQ(mixer.readIndex(), Sb16Mixer::IrqStatus);
    EXPECT_EQ(mixer.scale(-32768, 0), -32768);
    EXPECT_EQ(mixer.scale(32767, 1), 32767);
    EXPECT_TRUE(notes.empty());
}

TEST_F(MixerTest, MasterTimesVoiceScalesEachChannel) {
    struct Case {
        const char* name;
        uint8_t master;
        uint8_t voice;
        int16_t left; // 10000 scaled; the right channel stays at full volume
    };
    // The top five bits are the level in 2 dB steps, 31 being 0 dB. 0xF7 keeps 0xF0, level 30, so
    // 10000 * 10^(-2/20) = 7943. Master and voice add in dB: -4 dB gives 6310. Level 0 is -62 dB,
    // which gives 7.9, rounded to 8.
    const Case cases[] = {
        {"0 dB", 0xF8, 0xF8, 10000},       {"master -2 dB, low bits dropped", 0xF7, 0xF8, 7943},
        {"voice -2 dB", 0xF8, 0xF0, 7943}, {"both -2 dB", 0xF0, 0xF0, 6310},
        {"master -62 dB", 0x00, 0xF8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(Sb16Mixer::MasterLeft, c.master);
        write(Sb16Mixer::VoiceLeft, c.voice);
        EXPECT_EQ(read(Sb16Mixer::MasterLeft), c.master & 0xF8);
        EXPECT_EQ(mixer.scale(10000, 0), c.left);
        // Rounding must be symmetric about zero, or quiet signals would gain an offset.
        EXPECT_EQ(mixer.scale(-10000, 0), -c.left);
        EXPECT_EQ(mixer.scale(10000, 1), 10000);
    }
    write(Sb16Mixer::PcSpeaker, 0xFF);
    EXPECT_EQ(read(Sb16Mixer::PcSpeaker), 0xC0); // two bits
    write(Sb16Mixer::MasterRight, 0x00);
    EXPECT_FALSE(write(Sb16Mixer::Reset, 0x5A)); // any value resets the levels
    EXPECT_EQ(read(Sb16Mixer::MasterLeft), 0xF8);
    EXPECT_EQ(read(Sb16Mixer::PcSpeaker), 0x00);
    EXPECT_EQ(mixer.scale(10000, 0), 10000);
    EXPECT_EQ(mixer.scale(10000, 1), 10000);
}

TEST_F(MixerTest, SelectRegistersRouteTheLinesAndSurviveAReset) {
    EXPECT_TRUE(write(Sb16Mixer::IrqSelect, 0x06)); // the lowest bit counts: IRQ 5
    EXPECT_EQ(mixer.irq(), 5u);
    EXPECT_FALSE(write(Sb16Mixer::IrqSelect, 0xF0)); // no line named: unchanged
    EXPECT_EQ(mixer.irq(), 5u);
    write(Sb16Mixer::DmaSelect, 0x22);
    EXPECT_EQ(mixer.dma8(), 1u);
    EXPECT_EQ(mixer.dma16(), 5u);
    // 0x08 sets bit 3 and none of bits 5 to 7, so `dma16` falls back to channel 3.
    write(Sb16Mixer::DmaSelect, 0x08); // no 16-bit channel: 16-bit transfers on the 8-bit one
    EXPECT_EQ(mixer.dma8(), 3u);
    EXPECT_EQ(mixer.dma16(), 3u);
    EXPECT_EQ(read(Sb16Mixer::DmaSelect), 0x08);
    write(Sb16Mixer::Reset, 0);
    // 0x06 was written, but the register keeps just the bit that counted, 0x02 for IRQ 5, and the
    // reset leaves it.
    EXPECT_EQ(read(Sb16Mixer::IrqSelect), 0x02);
    EXPECT_EQ(mixer.dma8(), 3u);
    write(Sb16Mixer::IrqStatus, 0xFF); // read only, silently
    EXPECT_EQ(read(Sb16Mixer::IrqStatus), 0x00);
    EXPECT_TRUE(notes.empty());
}

TEST_F(MixerTest, RegistersNotModelledAreNotedOnceAndReadAsTheBusDefault) {
    EXPECT_EQ(read(0x44), 0xFF);
    EXPECT_EQ(read(0x44), 0xFF);
    // Register 0x44 already has its note from the reads, so this write adds none; a second value
    // to 0x90 adds none either.
    write(0x44, 0x12);
    write(0x90, 0x34);
    write(0x90, 0x35);
    const std::vector<std::string> expected = {
        "sound blaster: mixer register 0x44 not modelled: reads 0xFF",
        "sound blaster: mixer register 0x90 not modelled: write 0x34 ignored",
    };
    EXPECT_EQ(notes, expected);
}

} // namespace
} // namespace pcsim
