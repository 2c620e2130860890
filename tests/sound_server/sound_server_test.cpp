// The rig itself: what is played into a sink comes back from its monitor and through the
// private ALSA devices, and the daemon goes when the rig does.
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace toolkit_test;

namespace {

TEST(SoundServerRig, ASinePlayedThroughAlsaIsHeardWhole) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string wav = rig.folder() + "/sine.wav";
    std::ofstream(wav, std::ios::binary) << SineWav(44100, 1000, 16000, 2.0);
    const std::string heard = rig.folder() + "/heard.raw";
    ChildProcess recorder = rig.record(SoundServer::SpeakersSink, heard);
    // The recorder needs time to connect, or the start of the sine would be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // run() returns only when aplay has ended, so the waits below are for the tail to reach the
    // recorder.
    EXPECT_EQ(rig.run({"aplay", "-q", "-D", SoundServer::SpeakersDevice, wav}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.stop(SIGINT);
    const SineFaults f = FindSineFaults(ReadRawStereo(heard), 1000, 16000, 44100);
    // Of 88200 frames played, 83790 to 92610 are accepted.
    EXPECT_NEAR(static_cast<double>(f.endFrame - f.startFrame), 2.0 * 44100,
                44100 * 0.1); // the monitor may miss the stream's first frames
    EXPECT_EQ(f.clicks, 0u);
    EXPECT_EQ(f.holes, 0u);
}

// The player runs in the background while arecord takes one second from the middle of the
// three-second sine, so neither end of the file should fall into the capture.
TEST(SoundServerRig, WhatTheInputSinkPlaysIsCaptured) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string wav = rig.folder() + "/sine.wav";
    std::ofstream(wav, std::ios::binary) << SineWav(44100, 1000, 16000, 3.0);
    ChildProcess player = rig.play(SoundServer::InputSink, wav, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string captured = rig.folder() + "/captured.raw";
    EXPECT_EQ(rig.run({"arecord", "-q", "-D", SoundServer::InputDevice, "-f", "cd", "-t", "raw",
                       "-d", "1", captured}),
              0);
    const SineFaults f = FindSineFaults(ReadRawStereo(captured), 1000, 16000, 44100);
    // Half of the second asked for is enough; this also fails an empty or silent capture, which
    // would show no clicks.
    EXPECT_GT(f.endFrame - f.startFrame, 44100u / 2);
    EXPECT_EQ(f.clicks, 0u);
}

// The first pactl proves that the command works against a live daemon, so its failure after kill()
// can be put down to the missing server. The rig's client.conf turns autospawn off, which keeps
// pactl from starting a new one.
TEST(SoundServerRig, AKilledDaemonIsGoneAndNotRespawned) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.run({"pactl", "info"}), 0);
    rig.kill();
    EXPECT_NE(rig.run({"pactl", "info"}), 0);
}

} // namespace
