/*
 * Runs the library's DSP and mixer calls against FakeBlaster and compares the bytes and register
 * writes it recorded with the expected ones. The library keeps its state in globals such as
 * CardSettings, MixerSettings, DspReadBudget and DspWriteBudget, so a test that loops over
 * different cards calls ResetBlasterLibrary and start again for each row. Tests that reach the DSP
 * without InitCard fill CardSettings themselves first. The two tests on plain TEST need only
 * CardSettings.DspVersion and start no machine.
 */
#include "soundblaster/tests/sb_fixture.h"

using namespace sb_test;

namespace {

using DspTest = SbTest;

// The first answer byte becomes the high byte of DspVersion, so 4 and 5 give 0x0405. A major
// number of 0, 5 or 0xFF yields the unknown name, yet InitCard still returns SbOk for it.
TEST_F(DspTest, VersionBytesGiveVersionAndName) {
    const struct {
        uint8_t major, minor;
        uint16_t version;
        const char* name;
    } cases[] = {
        {4, 5, 0x0405, "SB 16, SB 16 ASP"},
        {3, 2, 0x0302, "SB Pro or SB Pro MCV"},
        {2, 1, 0x0201, "SB 2.0"},
        {1, 5, 0x0105, "SB 1.5 or SB MCV"},
        {0, 9, 0x0009, "Unknown sound card"},
        {5, 0, 0x0500, "Unknown sound card"},
        {0xFF, 0xFF, 0xFFFF, "Unknown sound card"},
    };
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        FakeBlaster::Options o;
        o.major = c.major;
        o.minor = c.minor;
        start(o);
        BlasterSettings s = DefaultBlaster();
        ASSERT_EQ(InitCard(s, true), SbOk) << int(c.major);
        EXPECT_EQ(s.DspVersion, c.version) << int(c.major);
        EXPECT_EQ(s.CardName, c.name) << int(c.major);
        EXPECT_EQ(CardSettings, s) << "the caller's record and the library's are equal";
        EXPECT_EQ(MixerSettings.MixerPort, 0x220);
        EXPECT_EQ(card->resets, 1);
        // The reset goes through its own port and is counted in resets, so the version request is
        // the one byte expected here.
        EXPECT_EQ(card->bytes, std::vector<uint8_t>{0xE1});
        EXPECT_TRUE(card->mixerWrites.empty()) << "the mixer is not reset";
    }
}

// On major 4 a missing Dma16 becomes 1, the 8-bit channel, while a given 7 is kept; on major 3 it
// stays NotGiven. The caller's record and CardSettings must both carry the result.
TEST_F(DspTest, InitCardFallsBackTo8BitDmaOnlyOnDsp4) {
    const struct {
        uint8_t major;
        int16_t dma16Given, dma16;
    } cases[] = {{4, NotGiven, 1}, {4, 7, 7}, {3, NotGiven, NotGiven}};
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        FakeBlaster::Options o;
        o.major = c.major;
        start(o);
        BlasterSettings s = DefaultBlaster();
        s.Dma16 = c.dma16Given;
        ASSERT_EQ(InitCard(s, true), SbOk);
        EXPECT_EQ(s.Dma16, c.dma16) << int(c.major);
        EXPECT_EQ(CardSettings.Dma16, c.dma16) << int(c.major);
    }
}

TEST_F(DspTest, InitCardWithoutBasePortTouchesNothing) {
    start();
    PortTrace trace(*m);
    // CardSettings starts with a valid BasePort, so copying s into it before the check would show
    // in the last comparison.
    CardSettings = DefaultBlaster();
    BlasterSettings s = DefaultBlaster();
    s.BasePort = NotGiven;
    EXPECT_EQ(InitCard(s, true), SbNoBasePort);
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(CardSettings, DefaultBlaster());
}

// No card where BLASTER points, or a card that never answers its reset: InitCard fails
// within its budgets and the run goes on.
TEST_F(DspTest, InitCardFailsWithoutCardWithinBudgets) {
    const struct {
        int16_t port;
        bool answers;
        // A status of 0xFF has bit 7 set and looks like waiting data, so the empty port costs no
        // polls and leaves 65535. The silent card's status stays at 0x7F, and the wait runs the
        // budget down to 0.
        uint16_t readBudgetLeft;
    } cases[] = {
        {0x240, true, 65535}, // nothing there: the bus reads 0xFF, which is no 0xAA
        {0x220, false, 0},    // a card that stays silent uses the read budget up
    };
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        FakeBlaster::Options o;
        o.answersReset = c.answers;
        start(o);
        BlasterSettings s = DefaultBlaster();
        s.BasePort = c.port;
        // This is the machine's simulated clock, so the limit below does not depend on how fast
        // the host runs the test.
        pcsim::Time before = m->now();
        EXPECT_EQ(InitCard(s, true), SbResetFailed) << c.port;
        EXPECT_LT(m->now() - before, 200 * pcsim::Millisecond) << "bounded by polls";
        EXPECT_EQ(DspReadBudget, c.readBudgetLeft);
        EXPECT_EQ(s.DspVersion, 0xFFFF);
    }
}

// DspReset spends the whole read budget waiting for 0xAA. Writes have a budget of their own, so
// 0xE1 still gets through and the fake queues its version bytes, but DspRead returns 0 without
// fetching them.
TEST_F(DspTest, ReadBudgetOnceUsedUpStaysUsedUp) {
    FakeBlaster::Options o;
    o.answersReset = false;
    start(o);
    CardSettings = DefaultBlaster();
    EXPECT_EQ(DspReset(), -1);
    EXPECT_EQ(DspReadBudget, 0);
    // Now the card has a byte waiting; the run's budget is gone all the same.
    PortTrace trace(*m);
    DspWrite(0xE1);
    uint8_t value = 0x55;
    EXPECT_EQ(DspRead(value), 0);
    EXPECT_EQ(value, 0x55) << "the variable is unchanged";
    EXPECT_TRUE(trace.only("inb 022A").empty()) << "the data port is not read";
}

TEST_F(DspTest, WriteBudgetIsOneForTheWholeRun) {
    FakeBlaster::Options o;
    o.busyReads = 1000;
    start(o);
    CardSettings = DefaultBlaster();
    // 65 bytes after the first each find 1000 busy polls: 65000 of the 65535.
    for (int i = 0; i < 66; ++i)
        ASSERT_GT(DspWrite(static_cast<uint8_t>(i)), 0) << i;
    EXPECT_EQ(DspWriteBudget, 65535 - 65000);
    // 535 polls remain and this byte would need 1000, so it never reaches the card and the count
    // stays at 66.
    EXPECT_EQ(DspWrite(0x99), 0) << "the rest of the budget goes on this byte";
    EXPECT_EQ(card->bytes.size(), 66u);
    // Ready at once from now on: still nothing is written for the rest of the run.
    card->setBusy(false);
    EXPECT_EQ(DspWrite(0x41), 0);
    EXPECT_EQ(SetOutputRate(44100), SbRateFailed);
    EXPECT_EQ(card->bytes.size(), 66u);
}

// 44100 is 0xAC44, so 0xAC has to go out before 0x44. The block length of command 0xB6 goes the
// other way round, low byte first.
TEST_F(DspTest, SetOutputRateSendsHighThenLow) {
    start();
    CardSettings = DefaultBlaster();
    EXPECT_EQ(SetOutputRate(44100), SbOk);
    EXPECT_EQ(card->bytes, (std::vector<uint8_t>{0x41, 0xAC, 0x44}));
}

TEST_F(DspTest, SetOutputRateStopsAtTheFirstFailedByte) {
    FakeBlaster::Options o;
    o.alwaysBusy = true;
    start(o);
    CardSettings = DefaultBlaster();
    // Three busy polls use this up on the command byte 0x41, which keeps the test short and leaves
    // the card without a single byte.
    DspWriteBudget = 3;
    EXPECT_EQ(SetOutputRate(44100), SbRateFailed);
    EXPECT_TRUE(card->bytes.empty());
}

// rate and stereo are both input and output. The result is false where stereo was asked for and
// taken away, as when 48000 stereo on 0x0210 becomes 44100 mono, and for 0x00FF, which lies below
// 0x0100 and changes nothing. Lowering the rate alone still gives true.
TEST(LimitRate, Table) {
    const struct {
        uint16_t version, rate;
        bool recording, stereo;
        uint16_t rateOut;
        bool stereoOut, result;
    } cases[] = {
        {0x0405, 48000, false, true, 44100, true, true},
        {0x0405, 22050, true, true, 22050, true, true},
        {0x0302, 48000, false, true, 22050, true, true},
        {0x0302, 48000, false, false, 44100, false, true},
        {0x0302, 48000, true, true, 22050, true, true},
        {0x0210, 48000, false, true, 44100, false, false}, // 2.16: the third row
        {0x0210, 44100, true, false, 15000, false, true},
        {0x0201, 48000, false, true, 23000, false, false}, // 2.01: the fourth row
        {0x0201, 44100, true, false, 13000, false, true},
        {0x0100, 8000, false, false, 8000, false, true},
        {0x00FF, 48000, false, true, 48000, true, false}, // nothing changed
    };
    for (const auto& c : cases) {
        CardSettings.DspVersion = c.version;
        uint16_t rate = c.rate;
        bool stereo = c.stereo;
        EXPECT_EQ(LimitRate(rate, c.recording, stereo), c.result) << std::hex << c.version;
        EXPECT_EQ(rate, c.rateOut) << std::hex << c.version << " " << std::dec << c.rate;
        EXPECT_EQ(stereo, c.stereoOut) << std::hex << c.version;
    }
}

// The rows sit on both sides of the limits: stereo begins at 0x0300, so 0x02FF is still mono, and
// 16 bits begin at 0x0400.
TEST(CardAbilities, Table) {
    const struct {
        uint16_t version;
        bool stereo;
        int bits;
    } cases[] = {{0x0201, false, 8}, {0x02FF, false, 8}, {0x0300, true, 8},
                 {0x0302, true, 8},  {0x0400, true, 16}, {0x0405, true, 16}};
    for (const auto& c : cases) {
        CardSettings.DspVersion = c.version;
        EXPECT_EQ(CanStereo(), c.stereo) << std::hex << c.version;
        EXPECT_EQ(MaxSampleBits(), c.bits) << std::hex << c.version;
    }
}

// Levels keep their upper five bits: 100 is 0x64 and is written as 0x60, while 0x107 is cut to
// 0x07 and ends as 0. Channel 2 writes a left and a right register, 9 only the left and 14 only
// the right of that pair. Channels past the table, such as 17, write nothing.
TEST_F(DspTest, SetMixerLevelWrites) {
    using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
    const struct {
        uint16_t channel, left, right;
        Writes writes;
    } cases[] = {
        {2, 255, 255, {{0x32, 0xF8}, {0x33, 0xF8}}},
        {9, 100, 200, {{0x32, 0x60}}},
        {14, 100, 200, {{0x33, 0xC8}}},
        {3, 0x1FF, 0x107, {{0x30, 0xF8}, {0x31, 0x00}}}, // only the low byte reaches it
        {5, 0xFF, 0, {{0x3A, 0xF8}}},
        {6, 0xC0, 0, {{0x3B, 0xC0}}},
        {16, 0, 0x48, {{0x35, 0x48}}},
        {17, 255, 255, {}},
        {0xFFFF, 255, 255, {}},
    };
    start();
    BlasterSettings s = DefaultBlaster();
    s.MixerPort = 0x220;
    ASSERT_EQ(MixerInit(s, false), 0);
    for (const auto& c : cases) {
        card->mixerWrites.clear();
        SetMixerLevel(c.channel, c.left, c.right);
        EXPECT_EQ(card->mixerWrites, c.writes) << c.channel;
    }
}

// The failed call must leave the earlier port in use. The closing read proves it: the fake answers
// 0 for register 0x82, whereas a port with nothing behind it would read 0xFF.
TEST_F(DspTest, MixerInitWithoutPortKeepsItsSettings) {
    start();
    BlasterSettings s = DefaultBlaster();
    ASSERT_EQ(MixerInit(s, true), 0);
    EXPECT_EQ(card->mixerWrites, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}}));
    BlasterSettings none;
    EXPECT_EQ(MixerInit(none, true), -1);
    EXPECT_EQ(MixerSettings, s);
    EXPECT_EQ(MixerRead(0x82), 0) << "nothing pending";
}

} // namespace
