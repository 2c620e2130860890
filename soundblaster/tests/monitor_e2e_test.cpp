// The monitor end to end on the simulated PC: a source whose frames tell their numbers, the
// receiver card armed with the burst ring capture, the Sound Blaster 16 playing the ring by
// DMA into a WAV file, compared frame by frame with the source.
#include "capture/receiver.h"
#include "platform/devices/sound_blaster16.h"
#include "platform/run/settings.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"
#include "soundblaster/tests/sb_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace pcsim;
namespace fs = std::filesystem;

// Frame n: left = the low 16 bits of n, right = the left word inverted with the upper bits
// of n in its high byte; silence, or a frame made of two, does not decode.
void WriteNumberedRaw(const std::string& path, uint32_t frames) {
    std::vector<uint16_t> words;
    words.reserve(2 * frames);
    for (uint32_t n = 0; n < frames; ++n) {
        uint16_t left = static_cast<uint16_t>(n);
        words.push_back(left);
        words.push_back(static_cast<uint16_t>(~left ^ ((n >> 16) << 8)));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size() * 2));
}

int64_t FrameNumber(uint16_t left, uint16_t right) {
    uint16_t high = static_cast<uint16_t>(~left ^ right);
    if (high & 0xFF)
        return -1;
    return static_cast<int64_t>(high >> 8) << 16 | left;
}

// The frames of a 16-bit stereo WAV file, as (left, right) words.
std::vector<std::pair<uint16_t, uint16_t>> WavFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<uint16_t, uint16_t>> frames;
    size_t data = bytes.find("data");
    if (data == std::string::npos)
        return frames;
    auto word = [&bytes](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                     static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    for (size_t at = data + 8; at + 4 <= bytes.size(); at += 4)
        frames.push_back({word(at), word(at + 2)});
    return frames;
}

// What the main routine below does, and what it saw.
bool (*StopTest)() = nullptr;
Time PlaybackStart = 0;
int SlowOnce = 0;

bool KeyStop() {
    return dos::KeyPressed();
}

// The key, and once after a second a main loop busy for two blocks' time.
bool SlowKeyStop() {
    if (SlowOnce == 0 && CurrentMachine().now() > Second) {
        SlowOnce = 1;
        for (int i = 0; i < 100000; ++i)
            dos::PortInByte(0x80);
    }
    return dos::KeyPressed();
}

// The monitor as the recorders run it.
void MonitorMain() {
    BlasterSettings settings;
    ASSERT_EQ(ParseBlaster(settings, dos::GetEnv("BLASTER")), 0);
    if (InitCard(settings, true) != SbOk) {
        dos::WriteLn("BLASTER environment variable error");
        return;
    }
    dos::FarPtr ring = DmaAlloc(RingBytes);
    ASSERT_FALSE(IsNil(ring));
    CaptureStyle = PlainRecorder;
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    RealtimeMode = 1;
    RingBuffer = reinterpret_cast<uint16_t*>(dos::HostPointer(ring, RingBytes));
    ArmReceiver();
    StartPlayback(ring, RingBytes);
    PlaybackStart = CurrentMachine().now();
    MonitorLoop(StopTest);
    StopPlayback(ring, RingBytes);
    DisarmReceiver();
    DmaFree(ring);
}

struct Played {
    std::vector<int64_t> numbers; // the source's frame number of every played frame, in order
    std::vector<size_t> at;       // each one's frame position in the WAV file
    size_t foreign = 0;           // frames that are neither a source frame nor silence
    size_t silentInside = 0;      // silent frames between the first and the last played one
    size_t jumps = 0;             // places where the next played frame is not the next one
    int64_t lastJumpTo = -1;      // the frame played after the last of them
    bool inOrder = true;          // every played frame later than the one before
};

Played Examine(const std::vector<std::pair<uint16_t, uint16_t>>& frames) {
    Played p;
    size_t silence = 0; // since the last played frame
    for (size_t i = 0; i < frames.size(); ++i) {
        int64_t n = FrameNumber(frames[i].first, frames[i].second);
        if (n < 0) {
            if (frames[i].first != 0 || frames[i].second != 0)
                ++p.foreign;
            else
                ++silence;
            continue;
        }
        if (!p.numbers.empty()) {
            p.silentInside += silence;
            if (n <= p.numbers.back())
                p.inOrder = false;
            if (n != p.numbers.back() + 1) {
                ++p.jumps;
                p.lastJumpTo = n;
            }
        }
        silence = 0;
        p.numbers.push_back(n);
        p.at.push_back(i);
    }
    return p;
}

class MonitorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetBlasterLibrary();
        WriteNumberedRaw((dir / "source.raw").string(), 44100 * 12);
    }
    void TearDown() override { ::unsetenv("BLASTER"); }

    // Runs the monitor for `seconds` with the card's clock `ppm` off its rate.
    void run(int ppm, double seconds, bool (*stopTest)(), const char* blaster = nullptr) {
        if (blaster)
            ::setenv("BLASTER", blaster, 1);
        else
            ::unsetenv("BLASTER"); // the machine's own, as the card's installation set it
        MachineConfig config;
        std::string error;
        auto source = ParseSpdifSetting("raw:" + (dir / "source.raw").string() + ":44100", error);
        ASSERT_TRUE(source) << error;
        config.spdif = *source;
        config.keys = {{seconds, ' '}};
        config.device<SoundBlasterSetting>().present = true;
        config.device<SoundBlasterSetting>().ppm = ppm;
        config.device<SoundBlasterSetting>().out = {AudioOutSetting::Kind::Wav,
                                                    (dir / "dac.wav").string()};
        session = toolkit_test::MakeSession(config);
        ASSERT_TRUE(session);
        StopTest = stopTest;
        SlowOnce = 0;
        EXPECT_EQ(session->run(&MonitorMain), 0);
        EXPECT_TRUE(session->vectorReport().empty());
        endedAt = session->machine().now();
        screen = session->dos().screen.text();
        session.reset(); // the WAV file is complete now
        played = Examine(WavFrames((dir / "dac.wav").string()));
    }

    // Virtual seconds from a frame's arrival at the receiver card to the DAC playing it,
    // for the frame at `index` of the played ones.
    double delay(size_t index, int ppm) const {
        double playedAt = PlaybackStart / 1e9 + played.at[index] / (44100.0 * (1 + ppm * 1e-6));
        return playedAt - played.numbers[index] / 44100.0;
    }

    toolkit_test::TempFolder scratch; // removed with the fixture
    fs::path dir = scratch.path();
    std::unique_ptr<Session> session;
    std::string screen;
    Played played;
    Time endedAt = 0;
};

// The card's clock ahead of the source's: the handshake pauses it, so nothing is played
// twice and, once running, nothing is left out.
TEST_F(MonitorEndToEnd, CardAheadPlaysFramesOnceInOrder) {
    run(3000, 6.0, &KeyStop);
    ASSERT_GT(played.numbers.size(), 44100u * 5);
    EXPECT_EQ(played.foreign, 0u) << "every frame whole, at full volume";
    EXPECT_TRUE(played.inOrder);
    // The first block waits for the capture to complete a half the card has not played.
    EXPECT_LE(played.jumps, 1u);
    EXPECT_LT(played.lastJumpTo, 44100 / 4) << "a jump after the start";
    EXPECT_GT(played.silentInside, 0u) << "the card was paused";
    EXPECT_GT(played.numbers.back(), 44100 * 5.8);
    // From the first pause on the card plays the half the capture completed last.
    double d = delay(played.numbers.size() / 2, 3000);
    EXPECT_GT(d, 0.046);
    EXPECT_LT(d, 0.060);
    RecordProperty("delay_us", static_cast<int>(d * 1e6));
    EXPECT_EQ(screen.find("Data lost!"), std::string::npos);
}

// Same clocks, and the card behind: frames may be left out where the capture overtakes the
// card, never played twice or out of order.
TEST_F(MonitorEndToEnd, CardOnTimeOrBehindNeverRepeats) {
    for (int ppm : {0, -3000}) {
        run(ppm, 4.0, &KeyStop);
        ASSERT_GT(played.numbers.size(), 44100u * 3) << ppm;
        EXPECT_EQ(played.foreign, 0u) << ppm;
        EXPECT_TRUE(played.inOrder) << ppm;
        EXPECT_GT(played.numbers.back(), 44100 * 3.8) << ppm;
    }
}

TEST_F(MonitorEndToEnd, MissedBlockSaysDataLost) {
    run(0, 3.0, &SlowKeyStop);
    EXPECT_NE(screen.find("Data lost!"), std::string::npos) << screen;
    EXPECT_EQ(played.foreign, 0u);
    EXPECT_TRUE(played.inOrder);
}

// BLASTER naming what the card is not: a wrong port fails InitCard at once; a wrong
// interrupt or 16-bit channel leaves the card without blocks, and the monitor says so and
// ends on the key all the same.
TEST_F(MonitorEndToEnd, WrongBlasterEndsOnTheKey) {
    const struct {
        const char* blaster;
        const char* message;
    } cases[] = {
        {"A240 I5 D1 H5 P330 T6", "BLASTER environment variable error"},
        {"A220 I7 D1 H5 P330 T6", NoCardInterruptMessage},
        {"A220 I5 D1 H6 P330 T6", NoCardInterruptMessage},
    };
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        run(0, 2.0, &KeyStop, c.blaster);
        EXPECT_NE(screen.find(c.message), std::string::npos) << c.blaster << ":\n" << screen;
        EXPECT_LT(endedAt, 2 * Second + 100 * Millisecond) << c.blaster;
        EXPECT_EQ(played.foreign, 0u) << c.blaster;
        EXPECT_TRUE(played.inOrder) << c.blaster;
    }
}

} // namespace
