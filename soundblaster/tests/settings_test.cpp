#include "soundblaster/blaster_settings.h"

#include <gtest/gtest.h>

namespace {

constexpr int16_t N = NotGiven;

struct ParseCase {
    const char* text;
    int16_t base, mixer, midi, irq, dma8, dma16;
};

TEST(ParseBlaster, Texts) {
    const ParseCase cases[] = {
        {"A220 I5 D1 H5 P330 T6", 0x220, 0x220, 0x330, 5, 1, 5},
        {"a220 i7 d3", 0x220, 0x220, N, 7, 3, N},    // lower case reads as upper case
        {"A220 I5 D1 H5", 0x220, 0x220, N, 5, 1, 5}, // the last item counts too
        {"A220 M240", 0x220, 0x240, N, N, N, N},
        {"A220", 0x220, 0x220, N, N, N, N},
        {"I5 D1", N, N, N, 5, 1, N},          // neither A nor M
        {"A  220", 0x220, 0x220, N, N, N, N}, // blanks before the number are skipped
        {"A=220 I5", N, N, N, 5, N, N},
        {"A\t220", N, N, N, N, N, N}, // a tab is no blank
        {"A22G", 0x22, 0x22, N, N, N, N},
        {"I10", N, N, N, 0x10, N, N},           // every number is hexadecimal
        {"A12345", 0x2345, 0x2345, N, N, N, N}, // the last four digits
        {"XD7 D1", N, N, N, N, 7, N},           // the first D counts, wherever it stands
        {"T6", N, N, N, N, N, N},
        {"A", N, N, N, N, N, N},                                        // a letter at the very end
        {"AFFFF", N, N, N, N, N, N},                                    // 0xFFFF is NotGiven itself
        {"Hdead", 0xD, 0xD, N, N, 0xEAD, static_cast<int16_t>(0xDEAD)}, // letters in numbers count
    };
    for (const ParseCase& c : cases) {
        BlasterSettings s;
        s.CardName = "kept";
        s.DspVersion = 0x0405;
        EXPECT_EQ(ParseBlaster(s, c.text), 0) << c.text;
        EXPECT_EQ(s.BasePort, c.base) << c.text;
        EXPECT_EQ(s.MixerPort, c.mixer) << c.text;
        EXPECT_EQ(s.MidiPort, c.midi) << c.text;
        EXPECT_EQ(s.Irq, c.irq) << c.text;
        EXPECT_EQ(s.Dma8, c.dma8) << c.text;
        EXPECT_EQ(s.Dma16, c.dma16) << c.text;
        EXPECT_EQ(s.DspVersion, 0xFFFF) << c.text;
        EXPECT_EQ(s.CardName, "kept") << "CardName is not touched: " << c.text;
    }
}

TEST(ParseBlaster, EmptyTextLeavesEveryFieldAlone) {
    BlasterSettings s{0x240, 0x250, 0x300, 3, 7, 9, 0x0302, "SB Pro or SB Pro MCV"};
    BlasterSettings before = s;
    EXPECT_EQ(ParseBlaster(s, ""), NotGiven);
    EXPECT_EQ(s, before);
}

TEST(ParseBlaster, OnlyTheFirst255CharactersCount) {
    BlasterSettings s;
    std::string text(250, ' ');
    text += "A220 I5 D1";
    EXPECT_EQ(ParseBlaster(s, text), 0);
    EXPECT_EQ(s.BasePort, 0x220); // "A220 " ends at 255
    EXPECT_EQ(s.Irq, N);
}

TEST(BlasterText, Helpers) {
    EXPECT_EQ(UpperCopy("a220 i7 \xe4z{"), "A220 I7 \xe4Z{");
    EXPECT_EQ(TextAfterKey("x a220 I5", "A"), "220 I5");
    EXPECT_EQ(TextAfterKey("xyABcd", "ab"), "cd") << "the rest is taken from the text as given";
    EXPECT_EQ(TextAfterKey("A220", "M"), "");
    EXPECT_EQ(TextAfterKey("", "A"), "");
    EXPECT_EQ(TextAfterKey("A220", ""), "");
    EXPECT_EQ(HexValue("", 7), 7);
    EXPECT_EQ(HexValue("   ", 7), 7);
    EXPECT_EQ(HexValue("  fF x", 7), 0xFF);
    EXPECT_EQ(HexValue("8000", 7), static_cast<int16_t>(0x8000));
    EXPECT_EQ(HexValue("-1", 7), 7);
}

} // namespace
