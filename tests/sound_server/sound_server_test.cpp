// The rig itself, on each kind of server: what is played into a sink comes back from its
// monitor and through the private ALSA devices, and the server goes when the rig does.
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace toolkit_test;

namespace {

class SoundServerRig : public ::testing::TestWithParam<SoundServerKind> {};

// A stream's first and last frames through a resampling server (PipeWire's graph runs at its
// own rate) ring; the sound between them is judged.
SineFaults JudgeInside(const std::vector<int16_t>& heard, size_t& frames) {
    const SineFaults whole = FindSineFaults(heard, 1000, 16000, 44100);
    const size_t edge = 44100 / 100;
    frames = whole.endFrame - whole.startFrame;
    if (frames <= 2 * edge)
        return whole;
    return FindSineFaults(std::vector<int16_t>(heard.begin() + 2 * long(whole.startFrame + edge),
                                               heard.begin() + 2 * long(whole.endFrame - edge)),
                          1000, 16000, 44100);
}

TEST_P(SoundServerRig, ASinePlayedThroughAlsaIsHeardWhole) {
    SoundServer rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string wav = rig.folder() + "/sine.wav";
    std::ofstream(wav, std::ios::binary) << SineWav(44100, 1000, 16000, 2.0);
    const std::string heard = rig.folder() + "/heard.raw";
    ChildProcess recorder = rig.record(SoundServer::SpeakersSink, heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.run({"aplay", "-q", "-D", SoundServer::SpeakersDevice, wav}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.stop(SIGINT);
    size_t frames = 0;
    const SineFaults f = JudgeInside(ReadRawStereo(heard), frames);
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * 44100,
                44100 * 0.1); // the monitor may miss the stream's first frames
    EXPECT_EQ(f.clicks, 0u);
    EXPECT_EQ(f.holes, 0u);
}

TEST_P(SoundServerRig, WhatTheInputSinkPlaysIsCaptured) {
    SoundServer rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string wav = rig.folder() + "/sine.wav";
    std::ofstream(wav, std::ios::binary) << SineWav(44100, 1000, 16000, 3.0);
    ChildProcess player = rig.play(SoundServer::InputSink, wav, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string captured = rig.folder() + "/captured.raw";
    EXPECT_EQ(rig.run({"arecord", "-q", "-D", SoundServer::InputDevice, "-f", "cd", "-t", "raw",
                       "-d", "1", captured}),
              0);
    size_t frames = 0;
    const SineFaults f = JudgeInside(ReadRawStereo(captured), frames);
    EXPECT_GT(frames, 44100u / 2);
    EXPECT_EQ(f.clicks, 0u);
}

TEST_P(SoundServerRig, AKilledServerIsGoneAndNotRespawned) {
    SoundServer rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.run({"pactl", "info"}), 0);
    rig.kill();
    EXPECT_NE(rig.run({"pactl", "info"}), 0);
}

// The server's processes go with the rig, by pid: none of them is left behind.
TEST_P(SoundServerRig, NothingOutlivesTheRig) {
    std::vector<pid_t> pids;
    {
        SoundServer rig(GetParam());
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.pause(true); // a stopped server is ended too
        pids = rig.pids();
    }
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids)
        EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " outlived the rig";
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerRig, ::testing::ValuesIn(SoundServerKinds()),
                         [](const auto& info) { return SoundServerName(info.param); });

} // namespace
