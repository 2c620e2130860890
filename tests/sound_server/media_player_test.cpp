// TORMIXEL's media player on a real sound server (PulseAudio and PipeWire), natively and
// through ALSA: a recording played in realtime through the rig's speakers is heard as the
// file holds it, whole, with no click and no hole.
#include "platform/devices/sound_blaster16.h"
#include "platform/run/session.h"
#include "tests/sound_server/sound_server.h"
#include "vcl/forms.h"
#include "vcl/mplayer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

using namespace toolkit_test;

namespace {

constexpr int Rate = 44100;
constexpr double Amplitude = 12000;
constexpr double Seconds = 4;

using ServerPath = std::tuple<SoundServerKind, bool>; // the server, natively or not

class MediaPlayerOnTheRig : public ::testing::TestWithParam<ServerPath> {};

TEST_P(MediaPlayerOnTheRig, ARecordingIsHeardAsTheFileHoldsIt) {
    const auto [server, native] = GetParam();
    SoundServer rig(server);
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.applyToThisProcess();
    std::ofstream(rig.folder() + "/PLAY.WAV", std::ios::binary)
        << SineWav(Rate, 1000, Amplitude, Seconds);

    pcsim::MachineConfig config;
    config.speed = pcsim::Speed::Realtime;
    config.noTerminalKeys = true;
    config.spdif.kind = pcsim::SpdifSetting::Kind::None;
    config.device<pcsim::SoundBlasterSetting>().present = false;
    config.drives = {{'C', rig.folder()}};
    config.waveOut = native ? pcsim::AudioOutSetting{pcsim::AudioOutSetting::Kind::Pulse,
                                                     SoundServer::SpeakersSink}
                            : pcsim::AudioOutSetting{pcsim::AudioOutSetting::Kind::Alsa,
                                                     SoundServer::SpeakersDevice};
    std::string error;
    auto session = pcsim::Session::Create(config, {"TORMIXEL"}, "TORMIXEL", nullptr, error);
    ASSERT_TRUE(session) << error;

    const std::string heard = rig.folder() + "/heard.raw";
    ChildProcess recorder = rig.record(SoundServer::SpeakersSink, heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::internal::CaptureStderr();
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "media_player_rig_tests";
        char* argv[] = {name, nullptr};
        vcl::QtApplication qt(argc, argv);
        vcl::TApplication application;
        vcl::TMediaPlayer player(nullptr);
        player.FileName = "C:\\PLAY.WAV";
        player.Open();
        player.Play();
        player.WaitUntilPlayed();
        player.Close(); // the output plays to the end first
    }
    const std::string notes = testing::internal::GetCapturedStderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.stop(SIGINT);
    EXPECT_EQ(notes, "");

    const std::vector<int16_t> samples = ReadRawStereo(heard);
    // The file ends on a step; resampled, its last frames ring down into the silence after
    // it, which is the file's own end and not judged; a resampling server (PipeWire) rings
    // at the stream's first frames too.
    const SineFaults whole = FindSineFaults(samples, 1000, Amplitude, Rate);
    const size_t edge = Rate / 100;
    const size_t judged = whole.endFrame > edge ? whole.endFrame - edge : 0;
    const size_t from = std::min(judged, whole.startFrame + edge);
    const SineFaults f =
        FindSineFaults(std::vector<int16_t>(samples.begin() + 2 * static_cast<long>(from),
                                            samples.begin() + 2 * static_cast<long>(judged)),
                       1000, Amplitude, Rate);
    EXPECT_EQ(f.clicks, 0u) << "first at " << f.firstClick;
    EXPECT_EQ(f.holes, 0u) << "longest " << f.longestHole;
    // All of it (the monitor may miss a stream's first frames), at the file's level.
    EXPECT_NEAR(static_cast<double>(whole.endFrame - whole.startFrame), Seconds * Rate, 0.1 * Rate);
    // The level where the ringing at the edges is not judged either.
    int peak = 0;
    for (size_t i = 2 * from; i < 2 * judged; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    EXPECT_NEAR(peak, Amplitude, 0.02 * Amplitude);
}

INSTANTIATE_TEST_SUITE_P(Servers, MediaPlayerOnTheRig,
                         ::testing::Combine(::testing::ValuesIn(SoundServerKinds()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return SoundServerName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Native" : "Alsa");
                         });

} // namespace
