// The ALSA output without a sound card: alsa-lib's own file plugin over its null plugin,
// selected by a configuration of the test's own, stores what reaches the device.
#ifdef PCSIM_WITH_ALSA

#include "platform/devices/sound_blaster16.h"
#include "platform/host/audio_outputs.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace pcsim;
using toolkit_test::ReadFile;

namespace {

class AlsaOutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("alsa-out-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        rawPath = (folder / "played.raw").string();
        const std::string conf = (folder / "asoundrc").string();
        std::ofstream(conf) << "pcm.dac {\n  type file\n  slave.pcm \"nothing\"\n  file \""
                            << rawPath << "\"\n  format \"raw\"\n}\n"
                            << "pcm.nothing {\n  type null\n}\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ALSA_CONFIG_PATH");
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::string rawPath;
};

TEST_F(AlsaOutTest, EveryFrameReachesTheDevice) {
    std::string error;
    std::vector<int16_t> all;
    {
        auto out = OpenAudioOut({AudioOutSetting::Kind::Alsa, "dac"}, 44100, error,
                                AudioOutTiming::Unpaced);
        ASSERT_TRUE(out) << error;
        EXPECT_EQ(out->rate(), 44100);
        // Three seconds in the DAC's chunks, more than the queue holds.
        for (int chunk = 0; chunk < 3 * 44100 / 32; ++chunk) {
            int16_t frames[64];
            for (int i = 0; i < 64; ++i)
                frames[i] = static_cast<int16_t>(all.size() + i);
            all.insert(all.end(), frames, frames + 64);
            out->write(frames, 32);
        }
        out->flush();
        EXPECT_EQ(out->framesWritten(), all.size() / 2);
        EXPECT_EQ(out->failure(), "");
        EXPECT_EQ(out->stats().dropped + out->stats().silence + out->stats().unplayed, 0u);
    }
    const std::string bytes = ReadFile(rawPath);
    ASSERT_EQ(bytes.size(), all.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), all.data(), bytes.size()), 0);
}

// A player's output (paced, every frame) given more than its queue holds at once: the writer
// waits for room as the device plays, and the sound reaches the device whole.
TEST_F(AlsaOutTest, APlayerWritingMoreThanTheQueueHoldsIsPlayedWhole) {
    std::string error;
    constexpr size_t Frames = 3 * 44100;
    {
        auto out = OpenAudioOut({AudioOutSetting::Kind::Alsa, "dac"}, 44100, error,
                                AudioOutTiming::PacedWhole);
        ASSERT_TRUE(out) << error;
        std::vector<int16_t> sound(2 * Frames, 1000);
        out->write(sound.data(), Frames);
        out->flush();
        EXPECT_EQ(out->framesWritten(), Frames);
        EXPECT_EQ(out->failure(), "");
    }
    // Resampled near a ratio of 1: about as many frames, at the same level.
    const std::string bytes = ReadFile(rawPath);
    const size_t played = bytes.size() / 4;
    EXPECT_GT(played, Frames * 99 / 100);
    EXPECT_LT(played, Frames * 101 / 100 + 44100); // with the silence the device starts on
    std::vector<int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), 2 * heard.size());
    EXPECT_GT(std::count_if(heard.begin(), heard.end(),
                            [](int16_t v) { return std::abs(v - 1000) <= 2; }),
              static_cast<long>(2 * Frames * 98 / 100));
}

TEST_F(AlsaOutTest, TheCardsDacFramesReachTheDevice) {
    MachineConfig config = toolkit_test::QuietConfig();
    config.device<SoundBlasterSetting>().out = {AudioOutSetting::Kind::Alsa, "dac"};
    auto s = toolkit_test::MakeSession(config);
    ASSERT_TRUE(s);
    Machine& m = s->machine();
    for (uint32_t i = 0; i < 8192; ++i)
        m.memory().setWord(0x20000 + 2 * i, static_cast<uint16_t>(3 * i));
    // Channel 5 auto-initialised over the ring, then 0xB6 stereo signed, 4096 samples.
    const std::pair<uint16_t, uint8_t> program[] = {
        {0xD4, 0x05},  {0xD6, 0x59},  {0xD8, 0},     {0xC4, 0},    {0xC4, 0},
        {0x8B, 2},     {0xD8, 0},     {0xC6, 0xFF},  {0xC6, 0x1F}, {0xD4, 1},
        {0x22C, 0xB6}, {0x22C, 0x30}, {0x22C, 0xFF}, {0x22C, 0x0F}};
    for (const auto& [port, value] : program)
        m.out(port, value, Width::Byte);
    while (m.now() < 2 * Second)
        m.idle();
    s->soundBlaster()->finishOutput(m.now());
    const uint64_t frames = s->soundBlaster()->sink().framesWritten();
    s.reset();
    const std::string bytes = ReadFile(rawPath);
    ASSERT_EQ(bytes.size(), frames * 4);
    ASSERT_GT(frames, 88000u);
    for (size_t w = 0; w < bytes.size() / 2; ++w) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + 2 * w, 2);
        ASSERT_EQ(v, static_cast<uint16_t>(3 * (w % 8192))) << w;
    }
}

TEST_F(AlsaOutTest, NoSuchDeviceIsOneNoteAndTheNullOutput) {
    std::string error;
    {
        // The output's own thread opens the device: the failure shows after a flush.
        auto out = OpenAudioOut({AudioOutSetting::Kind::Alsa, "default"}, 44100, error,
                                AudioOutTiming::Unpaced);
        ASSERT_TRUE(out) << error;
        out->flush();
        EXPECT_NE(out->failure().find("(-2)"), std::string::npos) << out->failure();
    }
    MachineConfig config = toolkit_test::QuietConfig();
    config.device<SoundBlasterSetting>().out = {AudioOutSetting::Kind::Alsa, "default"};
    testing::internal::CaptureStderr();
    auto s = toolkit_test::MakeSession(config);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s);
    ASSERT_NE(s->soundBlaster(), nullptr);
    EXPECT_EQ(err, "") << "a program that never plays hears nothing of the device";
    // The note comes with the first sound, once.
    const int16_t frames[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    s->soundBlaster()->sink().write(frames, 2);
    s->soundBlaster()->sink().flush();
    s->soundBlaster()->sink().write(frames, 2);
    s->soundBlaster()->sink().write(frames, 2);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("pcsim: PCSIM_SB: no sound output (\"default\": ", 0), 0u) << err;
    EXPECT_EQ(s->soundBlaster()->sink().framesWritten(), 6u);
    EXPECT_EQ(s->soundBlaster()->sink().rate(), 44100);
}

// Without a sound server: the native output fails in one line naming the server, and the
// default output (no out= given) plays on ALSA's own default device instead.
TEST_F(AlsaOutTest, WithoutASoundServerTheDefaultIsAlsasDefault) {
    setenv("PULSE_SERVER", ("unix:" + (folder / "no-server").string()).c_str(), 1);
    std::ofstream(std::getenv("ALSA_CONFIG_PATH"), std::ios::app)
        << "pcm.!default {\n  type plug\n  slave.pcm \"dac\"\n}\n";
    std::string error;
    {
        auto out = OpenAudioOut({AudioOutSetting::Kind::Pulse, "speakers"}, 44100, error,
                                AudioOutTiming::Unpaced);
        ASSERT_TRUE(out) << error;
        out->flush();
        EXPECT_EQ(out->failure().rfind("sound server sink \"speakers\": ", 0), 0u)
            << out->failure();
        EXPECT_EQ(out->failure().find('\n'), std::string::npos) << out->failure();
    }
    std::vector<int16_t> all;
    {
        auto out = OpenAudioOut({AudioOutSetting::Kind::Default, {}}, 44100, error,
                                AudioOutTiming::Unpaced);
        ASSERT_TRUE(out) << error;
        for (int i = 0; i < 44100; ++i) {
            const int16_t frame[2] = {static_cast<int16_t>(i), static_cast<int16_t>(-i)};
            all.insert(all.end(), frame, frame + 2);
            out->write(frame, 1);
        }
        out->flush();
        EXPECT_EQ(out->failure(), "");
    }
    unsetenv("PULSE_SERVER");
    const std::string bytes = ReadFile(rawPath);
    ASSERT_EQ(bytes.size(), all.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), all.data(), bytes.size()), 0);
}

} // namespace

#endif
