// The Sound Blaster 16 on a simulated PC: DSP, mixer, DMA playback into a WAV sink, and the
// BLASTER text a program finds.
#include "platform/devices/sound_blaster16.h"
#include "platform/dos/dos.h"
#include "platform/tests/session_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pcsim;

namespace {

constexpr uint16_t Base = 0x220;
constexpr uint32_t Ring = 0x20000; // linear address of the ring, 8192 words
constexpr uint32_t RingWords = 8192;
constexpr uint32_t BlockFrames = 2048; // half the ring, stereo

// What the library's card interrupt does: status, acknowledge, end of interrupt.
int Interrupts = 0;
std::vector<Time> InterruptTimes;
bool Acknowledge = true;
void CardHandler() {
    Machine& m = CurrentMachine();
    ++Interrupts;
    InterruptTimes.push_back(m.now());
    m.out(Base + 4, 0x82, Width::Byte);
    const uint16_t status = m.in(Base + 5, Width::Byte);
    if (Acknowledge && (status & 2))
        m.in(Base + 0xF, Width::Byte);
    m.out(0x20, 0x20, Width::Byte);
}

class SoundBlasterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Interrupts = 0;
        InterruptTimes.clear();
        Acknowledge = true;
        folder = std::filesystem::temp_directory_path() /
                 ("sb16-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        wavPath = (folder / "dac.wav").string();
    }
    void TearDown() override {
        session.reset();
        std::filesystem::remove_all(folder);
    }
    void start(SoundBlasterSetting sb = {}) {
        MachineConfig config = toolkit_test::QuietConfig();
        sb.out = {AudioOutSetting::Kind::Wav, wavPath};
        config.device<SoundBlasterSetting>() = sb;
        session = toolkit_test::MakeSession(config);
        ASSERT_TRUE(session);
        ASSERT_NE(session->soundBlaster(), nullptr);
    }
    Machine& m() { return session->machine(); }
    SoundBlaster16& sb() { return *session->soundBlaster(); }
    void out(uint16_t port, uint8_t v) { m().out(port, v, Width::Byte); }
    uint8_t in(uint16_t port) { return static_cast<uint8_t>(m().in(port, Width::Byte)); }
    void dsp(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            for (int polls = 0; in(Base + 0xC) & 0x80; ++polls)
                ASSERT_LT(polls, 1000);
            out(Base + 0xC, b);
        }
    }
    // Polls for a byte as the library does; -1 after `budget` polls.
    int dspRead(int budget = 1000) {
        for (int i = 0; i < budget; ++i)
            if (in(Base + 0xE) & 0x80)
                return in(Base + 0xA);
        return -1;
    }
    void reset() {
        out(Base + 6, 1);
        for (int i = 0; i < 3; ++i)
            in(Base + 6);
        out(Base + 6, 0);
        for (int i = 0; i < 3; ++i)
            in(Base + 6);
        ASSERT_EQ(dspRead(), 0xAA);
    }
    // The ring: word i of the ring holds i (left words even), as a capture would leave it.
    void fillRing(uint16_t offset = 0) {
        for (uint32_t i = 0; i < RingWords; ++i)
            m().memory().setWord(Ring + 2 * i, static_cast<uint16_t>(i + offset));
    }
    // DmaStart on channel 5: ring 0x2000:0000, 16384 bytes, mode 0x58.
    void programDma() {
        out(0xD4, 0x05);
        out(0xD6, 0x59);
        out(0xD8, 0);
        out(0xC4, 0x00);
        out(0xC4, 0x00);
        out(0x8B, 0x02);
        out(0xD8, 0);
        out(0xC6, 0xFF);
        out(0xC6, 0x1F);
        out(0xD4, 0x01);
    }
    void hookIrq5() {
        m().setVector(0x0D, &CardHandler);
        out(0x21, in(0x21) & ~0x20);
    }
    void startPlayback() {
        fillRing();
        hookIrq5();
        programDma();
        dsp({0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F});
    }
    void runUntil(Time t) {
        while (m().now() < t)
            m().idle();
    }
    std::vector<int16_t> dacFrames() {
        sb().finishOutput(m().now());
        std::ifstream f(wavPath, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string bytes = s.str();
        EXPECT_GE(bytes.size(), 44u);
        std::vector<int16_t> samples((bytes.size() - 44) / 2);
        std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        return samples;
    }

    std::filesystem::path folder;
    std::string wavPath;
    std::unique_ptr<Session> session;
};

TEST_F(SoundBlasterTest, ResetAnswersAaAfterItsDelay) {
    start();
    out(Base + 6, 1);
    EXPECT_EQ(in(Base + 0xC) & 0x80, 0x80); // busy while held in reset
    out(Base + 6, 0);
    const Time released = m().now();
    EXPECT_EQ(in(Base + 0xE) & 0x80, 0); // nothing yet
    int polls = 0;
    while (!(in(Base + 0xE) & 0x80))
        ASSERT_LT(++polls, 100);
    EXPECT_GE(m().now() - released, 20 * Microsecond);
    EXPECT_EQ(in(Base + 0xC) & 0x80, 0);
    EXPECT_EQ(in(Base + 0xA), 0xAA);
    EXPECT_EQ(in(Base + 0xE) & 0x80, 0);
    EXPECT_EQ(in(Base + 0xA), 0xAA); // no new byte: the last one again
}

TEST_F(SoundBlasterTest, VersionAnswersTheConfiguredDsp) {
    struct Case {
        uint8_t major, minor;
    };
    for (const Case c : {Case{1, 5}, Case{2, 1}, Case{3, 2}, Case{4, 5}}) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        SoundBlasterSetting s;
        s.dspMajor = c.major;
        s.dspMinor = c.minor;
        start(s);
        reset();
        dsp({0xE1});
        EXPECT_EQ(dspRead(), c.major);
        EXPECT_EQ(dspRead(), c.minor);
        EXPECT_EQ(dspRead(50), -1);
        dsp({0xE0, 0x5A}); // identification: the byte inverted
        EXPECT_EQ(dspRead(), 0xA5);
        session.reset();
    }
}

TEST_F(SoundBlasterTest, OlderDspNotesSb16CommandsOnceAndKeepsTheirBytes) {
    SoundBlasterSetting s;
    s.dspMajor = 3;
    s.dspMinor = 2;
    start(s);
    std::vector<std::string> notes;
    sb().setNoteSink([&](const std::string& t) { notes.push_back(t); });
    reset();
    dsp({0x41, 0xE1, 0xE1, 0x41, 0x56, 0x22}); // rate bytes that look like commands
    dsp({0xE1});
    EXPECT_EQ(dspRead(), 3);
    EXPECT_EQ(dspRead(), 2);
    EXPECT_EQ(dspRead(50), -1);
    EXPECT_EQ(sb().rate(), SoundBlaster16::DefaultRate);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("0x41"), std::string::npos) << notes[0];
    dsp({0x7F, 0x7F}); // not modelled: noted once
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(SoundBlasterTest, MixerStartsAtFullVolumeAndShowsItsSetup) {
    SoundBlasterSetting s;
    s.irq = 7;
    s.dma = 3;
    s.hdma = 6;
    start(s);
    auto mixer = [&](uint8_t reg) {
        out(Base + 4, reg);
        return in(Base + 5);
    };
    for (uint8_t reg = 0x30; reg <= 0x33; ++reg)
        EXPECT_EQ(mixer(reg), 0xF8) << int(reg);
    EXPECT_EQ(mixer(0x80), 0x04); // IRQ 7
    EXPECT_EQ(mixer(0x81), 0x48); // DMA 3 and 6
    EXPECT_EQ(mixer(0x82), 0x00);
    out(Base + 4, 0x32);
    out(Base + 5, 0x67);
    EXPECT_EQ(mixer(0x32), 0x60); // bits 2..0 are not kept
    out(Base + 4, 0x00);
    out(Base + 5, 0x00); // mixer reset
    EXPECT_EQ(mixer(0x32), 0xF8);
}

TEST_F(SoundBlasterTest, PlaysTheRingBlockByBlockAtItsRate) {
    start();
    reset();
    startPlayback();
    const Time t0 = m().now();
    runUntil(t0 + Second);
    // 44100 frames a second, 2048 a block, an interrupt each.
    ASSERT_EQ(Interrupts, 21);
    for (int k = 0; k < Interrupts; ++k) {
        // The block's last frame is fetched with its FIFO chunk, at most 32 frames early.
        const double last = t0 + ((k + 1) * BlockFrames - 1) * 1e9 / 44100;
        EXPECT_LE(InterruptTimes[k], last + 2 * Microsecond) << k;
        EXPECT_GE(InterruptTimes[k], last - 32 * 1e9 / 44100) << k;
    }
    // Every chunk whose first frame is due by now was fetched and played.
    size_t chunks = 0;
    while (t0 + static_cast<Time>(std::ceil(chunks * SoundBlaster16::FetchFrames * 1e9 / 44100)) <=
           m().now())
        ++chunks;
    const std::vector<int16_t> frames = dacFrames();
    ASSERT_EQ(frames.size() / 2, chunks * SoundBlaster16::FetchFrames);
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(frames[i]), i % RingWords) << i;
}

TEST_F(SoundBlasterTest, OwnClockOffsetSetsTheBlockRate) {
    SoundBlasterSetting s;
    s.ppm = 20000; // 2 % fast
    start(s);
    reset();
    startPlayback();
    const Time t0 = m().now();
    runUntil(t0 + 10 * Second);
    // 10 s at 44982 frames a second: 219.6 blocks.
    EXPECT_EQ(Interrupts, 219);
    EXPECT_EQ(sb().blocksPlayed(), 219u);
}

TEST_F(SoundBlasterTest, UnacknowledgedCardRaisesNoFurtherInterrupt) {
    start();
    reset();
    Acknowledge = false;
    startPlayback();
    runUntil(m().now() + Second);
    EXPECT_EQ(Interrupts, 1);
    EXPECT_GE(sb().blocksPlayed(), 21u); // it plays on
    out(Base + 4, 0x82);
    EXPECT_EQ(in(Base + 5), 0x02);
    in(Base + 0xF);
    out(Base + 4, 0x82);
    EXPECT_EQ(in(Base + 5), 0x00);
}

TEST_F(SoundBlasterTest, PauseGivesSilenceAndHoldsThePosition) {
    start();
    reset();
    startPlayback();
    runUntil(m().now() + 10 * Millisecond);
    dsp({0xD5});
    const Time paused = m().now();
    const int before = Interrupts;
    runUntil(paused + 100 * Millisecond); // longer than a block
    EXPECT_EQ(Interrupts, before);
    EXPECT_TRUE(sb().paused());
    dsp({0xD6});
    const double pauseFrames = (m().now() - paused) * 44100 / 1e9;
    runUntil(m().now() + 100 * Millisecond);
    const std::vector<int16_t> s = dacFrames();
    // The ring's words in order, with one run of silence of the pause's length.
    size_t i = 0, next = 0, silent = 0;
    for (; i < s.size(); i += 2) {
        if (s[i] == 0 && s[i + 1] == 0 && next != 0) {
            ++silent;
            continue;
        }
        ASSERT_EQ(static_cast<uint16_t>(s[i]), next % RingWords) << i;
        ASSERT_EQ(static_cast<uint16_t>(s[i + 1]), (next + 1) % RingWords) << i;
        next += 2;
    }
    // The chunk in the DAC's FIFO still plays after the pause command.
    EXPECT_LE(static_cast<double>(silent), pauseFrames + 1);
    EXPECT_GE(static_cast<double>(silent), pauseFrames - SoundBlaster16::FetchFrames - 1);
    EXPECT_GT(Interrupts, before);
}

TEST_F(SoundBlasterTest, ExitAutoInitEndsAtTheBlockEnd) {
    start();
    reset();
    startPlayback();
    runUntil(m().now() + 60 * Millisecond); // inside the second block
    dsp({0xD9});
    runUntil(m().now() + Second);
    EXPECT_FALSE(sb().playing());
    EXPECT_EQ(Interrupts, 2);
    EXPECT_EQ(dacFrames().size() / 2, 2 * BlockFrames);
}

TEST_F(SoundBlasterTest, VolumesScaleWhatTheDacPlays) {
    start();
    reset();
    out(Base + 4, 0x32);
    out(Base + 5, 0xF0); // voice left 30: -2 dB
    out(Base + 4, 0x31);
    out(Base + 5, 0xE8); // master right 29: -4 dB
    for (uint32_t i = 0; i < RingWords; ++i)
        m().memory().setWord(Ring + 2 * i, 10000);
    hookIrq5();
    programDma();
    dsp({0xB6, 0x30, 0xFF, 0x0F});
    runUntil(m().now() + 10 * Millisecond);
    const std::vector<int16_t> s = dacFrames();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], static_cast<int16_t>(std::lround(10000 * std::pow(10.0, -2 / 20.0))));
    EXPECT_EQ(s[1], static_cast<int16_t>(std::lround(10000 * std::pow(10.0, -4 / 20.0))));
}

// Every 16-bit format at full and at lowered volume: a mono word goes to both sides, an
// unsigned one has its sign bit flipped, and the volume scales each side on its own.
TEST_F(SoundBlasterTest, EachFormatPlaysItsWords) {
    struct Case {
        uint8_t mode; // of command B6: 0x10 signed, 0x20 stereo
        bool lowered; // voice left at -2 dB
    };
    for (const Case c : {Case{0x30, false}, Case{0x20, false}, Case{0x10, false}, Case{0x00, false},
                         Case{0x30, true}, Case{0x00, true}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << " lowered " << c.lowered);
        session.reset();
        start();
        reset();
        if (c.lowered) {
            out(Base + 4, 0x32);
            out(Base + 5, 0xF0);
        }
        for (uint32_t i = 0; i < RingWords; ++i)
            m().memory().setWord(Ring + 2 * i, static_cast<uint16_t>(i * 7919));
        hookIrq5();
        programDma();
        dsp({0xB6, c.mode, 0xFF, 0x0F});
        runUntil(m().now() + 10 * Millisecond);
        const std::vector<int16_t> s = dacFrames();
        ASSERT_GE(s.size(), 2u * 256);
        const bool stereo = c.mode & 0x20;
        const uint16_t flip = (c.mode & 0x10) ? 0 : 0x8000;
        for (size_t f = 0; f < 256; ++f) {
            for (size_t side = 0; side < 2; ++side) {
                const size_t word = stereo ? 2 * f + side : f;
                const auto sample = static_cast<int16_t>(static_cast<uint16_t>(word * 7919) ^ flip);
                const double gain = c.lowered && side == 0 ? std::pow(10.0, -2 / 20.0) : 1.0;
                ASSERT_NEAR(s[2 * f + side], sample * gain, 1.0)
                    << "frame " << f << " side " << side;
            }
        }
    }
}

// The card reads memory at the time of each fetch: what a program writes afterwards is not
// heard in this pass, what it writes before is.
TEST_F(SoundBlasterTest, RingRewritesCountOnlyBeforeTheFetch) {
    start();
    reset();
    startPlayback();
    // Wait for the first block's interrupt, then rewrite the whole ring.
    while (Interrupts == 0)
        m().idle();
    const Time rewrite = m().now();
    fillRing(0x4000);
    runUntil(rewrite + 100 * Millisecond);
    const std::vector<int16_t> s = dacFrames();
    size_t f = 0;
    // Fetched before the rewrite: the first block and the chunk in flight, as they were.
    for (; f < s.size() / 2 && static_cast<uint16_t>(s[2 * f]) == (2 * f) % RingWords; ++f) {
    }
    EXPECT_GE(f, BlockFrames);
    EXPECT_LE(f, BlockFrames + SoundBlaster16::FetchFrames);
    EXPECT_EQ(f % SoundBlaster16::FetchFrames, 0u);
    for (; f < s.size() / 2; ++f)
        ASSERT_EQ(static_cast<uint16_t>(s[2 * f]), (2 * f) % RingWords + 0x4000) << f;
}

TEST_F(SoundBlasterTest, MaskedChannelStarvesTheDac) {
    start();
    reset();
    startPlayback();
    runUntil(m().now() + 10 * Millisecond);
    out(0xD4, 0x05); // mask channel 5
    const Time masked = m().now();
    runUntil(m().now() + 100 * Millisecond);
    EXPECT_EQ(Interrupts, 0); // the block does not advance
    out(0xD4, 0x01);
    const double maskedFrames = (m().now() - masked) * 44100 / 1e9;
    runUntil(m().now() + 100 * Millisecond);
    EXPECT_EQ(Interrupts, 2);
    // Frames played: the ring in order around silence.
    const std::vector<int16_t> s = dacFrames();
    size_t next = 0, silent = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (s[i] == 0 && s[i + 1] == 0 && next != 0) {
            ++silent;
            continue;
        }
        ASSERT_EQ(static_cast<uint16_t>(s[i]), next % RingWords) << i;
        next += 2;
    }
    EXPECT_LE(static_cast<double>(silent), maskedFrames + SoundBlaster16::FetchFrames + 1);
    EXPECT_GE(static_cast<double>(silent), maskedFrames - SoundBlaster16::FetchFrames - 1);
}

// Interrupt on vector 0x0F (IRQ 7).
int Irq7Interrupts = 0;
void Irq7Handler() {
    Machine& m = CurrentMachine();
    ++Irq7Interrupts;
    m.in(Base + 0xF, Width::Byte);
    m.out(0x20, 0x20, Width::Byte);
}

TEST_F(SoundBlasterTest, MixerSelectsTheInterruptLineAndTheDmaChannel) {
    start();
    reset();
    Irq7Interrupts = 0;
    m().setVector(0x0F, &Irq7Handler);
    out(0x21, in(0x21) & ~0x80);
    out(Base + 4, 0x80);
    out(Base + 5, 0x04); // IRQ 7
    out(Base + 4, 0x81);
    out(Base + 5, 0x02); // DMA 1 only: 16-bit samples as byte pairs on channel 1
    out(Base + 4, 0x81);
    EXPECT_EQ(in(Base + 5), 0x02);
    fillRing();
    hookIrq5();
    // Channel 1 over the ring, 16384 bytes, auto-initialised.
    for (const auto& [port, value] : {std::pair<uint16_t, uint8_t>{0x0A, 0x05},
                                      {0x0B, 0x59},
                                      {0x0C, 0},
                                      {0x02, 0},
                                      {0x02, 0},
                                      {0x83, 2},
                                      {0x0C, 0},
                                      {0x03, 0xFF},
                                      {0x03, 0x3F},
                                      {0x0A, 0x01}})
        out(port, value);
    dsp({0xB6, 0x30, 0xFF, 0x0F});
    runUntil(m().now() + 500 * Millisecond);
    EXPECT_EQ(Interrupts, 0);
    EXPECT_EQ(Irq7Interrupts, 10);
    const std::vector<int16_t> s = dacFrames();
    ASSERT_GT(s.size(), 40000u);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(s[i]), i % RingWords) << i;
}

TEST_F(SoundBlasterTest, AnotherRateReachesTheOutputAtItsOwn) {
    start();
    std::vector<std::string> notes;
    sb().setNoteSink([&](const std::string& t) { notes.push_back(t); });
    reset();
    fillRing();
    hookIrq5();
    programDma();
    dsp({0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0x0F}); // 22050
    runUntil(m().now() + 200 * Millisecond);
    EXPECT_EQ(sb().rate(), 22050);
    EXPECT_EQ(Interrupts, 2); // 2048 frames a block at 22050
    const std::vector<int16_t> s = dacFrames();
    ASSERT_GT(s.size(), 8000u);
    // Each of the card's frames twice in the 44100 output.
    for (size_t f = 0; f < s.size() / 2; ++f)
        ASSERT_EQ(static_cast<uint16_t>(s[2 * f]), (2 * (f / 2)) % RingWords) << f;
    EXPECT_EQ(notes.size(), 1u);
}

// The chip alone: the write status is busy for the configured time after each byte.
TEST(SoundBlasterChip, WriteStatusBusyAfterEachByte) {
    PhysicalMemory memory;
    Dma8237Pair dma(memory);
    IrqLine line;
    SoundBlasterSetting c;
    c.writeBusy = 3 * Microsecond;
    std::string error;
    SoundBlaster16 card(
        c, dma, [&](unsigned) -> IrqLine& { return line; }, OpenAudioOut({}, 44100, error));
    Time now = 0;
    auto access = [&](Time t) { // as the machine calls it
        now = t;
        if (card.readDue() <= now)
            card.advanceTo(now);
    };
    access(0);
    card.write(Base + 6, 1, Width::Byte);
    card.write(Base + 6, 0, Width::Byte);
    access(30 * Microsecond);
    EXPECT_EQ(card.read(Base + 0xE, Width::Byte) & 0x80, 0x80);
    EXPECT_EQ(card.read(Base + 0xA, Width::Byte), 0xAA);
    EXPECT_EQ(card.read(Base + 0xC, Width::Byte) & 0x80, 0);
    card.advanceTo(now);
    card.write(Base + 0xC, 0xE1, Width::Byte);
    for (const auto& [t, busy] : {std::pair<Time, bool>{31, true}, {32, true}, {33, false}}) {
        access(t * Microsecond);
        EXPECT_EQ((card.read(Base + 0xC, Width::Byte) & 0x80) != 0, busy) << t;
    }
    EXPECT_EQ(card.read(Base + 0xA, Width::Byte), 4);
}

// BLASTER as the card's installation sets it, unless the host sets it.
TEST(Blaster, EnvironmentTextFollowsTheCard) {
    const char* saved = std::getenv("BLASTER");
    const std::string savedText = saved ? saved : "";
    struct Case {
        const char* setting;
        const char* host; // nullptr: not set
        const char* expected;
    };
    const Case cases[] = {
        {"sb16", nullptr, "A220 I5 D1 H5 P330 T6"},
        {"sb16,port=240,irq=7,dma=3,hdma=7", nullptr, "A240 I7 D3 H7 P330 T6"},
        {"sb16,dsp=3.02", nullptr, "A220 I5 D1 T4"},
        {"sb16,dsp=2.01", nullptr, "A220 I5 D1 T3"},
        {"sb16,dsp=1.05,port=260", nullptr, "A260 I5 D1 T1"},
        {"none", nullptr, ""},
        {"sb16", "A280 I10", "A280 I10"},
        {"none", "A220 I5 D1", "A220 I5 D1"},
        {"sb16", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " host " << (c.host ? c.host : "-"));
        ConfigError error;
        auto config = ReadConfig({std::string("PCSIM_SB=") + c.setting}, error);
        ASSERT_TRUE(config) << error.line();
        config->device<SoundBlasterSetting>().out = {AudioOutSetting::Kind::Null, {}};
        if (c.host)
            setenv("BLASTER", c.host, 1);
        else
            unsetenv("BLASTER");
        auto s = toolkit_test::MakeSession(*config);
        ASSERT_TRUE(s);
        EXPECT_EQ(dos::GetEnv("BLASTER"), c.expected);
        EXPECT_EQ(s->soundBlaster() != nullptr, config->device<SoundBlasterSetting>().present);
    }
    if (saved)
        setenv("BLASTER", savedText.c_str(), 1);
    else
        unsetenv("BLASTER");
}

TEST(Blaster, NoCardMeansNothingAtItsPorts) {
    MachineConfig config = toolkit_test::QuietConfig();
    config.device<SoundBlasterSetting>().present = false;
    auto s = toolkit_test::MakeSession(config);
    ASSERT_TRUE(s);
    for (uint16_t port = 0x220; port <= 0x22F; ++port)
        EXPECT_EQ(s->machine().in(port, Width::Byte), 0xFF) << port;
}

} // namespace
