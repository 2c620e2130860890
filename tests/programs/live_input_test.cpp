// The live input on a real sound server: numbered frames played into the rig's input sink,
// captured through alsa-lib's pulse plugin by the programs in realtime.
#include "tests/programs/numbered_frames.h"
#include "tests/programs/program_runner.h"
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace toolkit_test;

namespace {

// A rig with a sender: numbered frames played into the input sink for `seconds`, flowing
// before the program starts. arecord's first frame on the flowing stream is the reference
// for ours (the first client after the sender's start waits for the sink's first cycle).
struct LiveRig {
    // A sender whose queue runs dry leaves silence in the stream, read as a foreign frame.
    static constexpr int SenderLatencyMs = 50;

    explicit LiveRig(int rate, double seconds = 60) : server(rate) {
        if (!server.ok())
            return;
        WriteFile(folder / "sender.wav", WavBytes(rate, 2, NumberedStereo(rate * seconds)));
        sender = server.play(SoundServer::InputSink, folder / "sender.wav", SenderLatencyMs);
        if (server.arecordFirstFrameSeconds(SoundServer::InputDevice) > 0)
            arecordSeconds = server.arecordFirstFrameSeconds(SoundServer::InputDevice);
    }
    // A program in realtime on the live input; stats in STATS.TXT.
    RunResult run(const std::string& program, std::vector<std::string> args,
                  const std::string& keys, std::map<std::string, std::string> env = {}) {
        for (const auto& [name, value] : server.env())
            env.emplace(name, value);
        env.emplace("PCSIM_SPEED", "realtime");
        env.emplace("PCSIM_SPDIF", std::string("alsa:") + SoundServer::InputDevice + ":" +
                                       std::to_string(server.rate()));
        env.emplace("PCSIM_STATS", folder / "STATS.TXT");
        if (!keys.empty())
            env.emplace("PCSIM_KEYS", keys);
        return RunProgram({program, std::move(args), env, "", folder.path()});
    }
    std::map<std::string, double> stats() const { return ReadStats(folder / "STATS.TXT"); }

    SoundServer server;
    TempFolder folder;
    ChildProcess sender;
    double arecordSeconds = -1;
};

// The first word as soon as arecord's first frame, the virtual clock never behind, every
// frame recorded as sent, and the rig's rate measured, at both rates.
TEST(LiveInput, RecordsTheRigExactlyFromAPromptStart) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        LiveRig rig(rate);
        ASSERT_TRUE(rig.server.ok()) << rig.server.error();
        ASSERT_GT(rig.arecordSeconds, 0) << "arecord got nothing from the rig";

        RunResult r = rig.run("recmeas", {"OUT.WAV"}, "2:a,5:s");
        ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.screen.find("Sample time: " + std::to_string(rate) + " samples/s"),
                  std::string::npos)
            << r.screen;
        const std::string wav = ReadFile(rig.folder / "OUT.WAV");
        ASSERT_GT(wav.size(), 44u + 2 * NumberedBankBytes);
        EXPECT_EQ(Le32(wav, 24), static_cast<uint32_t>(rate));
        EXPECT_EQ(MissingBanks(wav, 44), 0);

        const auto stats = rig.stats();
        std::cout << "rate " << rate << ": first word " << stats.at("receiver_first_word_seconds")
                  << " s, arecord's first frame " << rig.arecordSeconds << " s, worst lag "
                  << stats.at("worst_lag_ms") << " ms, measured rate "
                  << stats.at("receiver_frame_rate") << "\n";
        EXPECT_LE(stats.at("receiver_first_word_seconds"), rig.arecordSeconds + 0.1);
        EXPECT_LE(stats.at("worst_lag_ms"), 20.0);
        EXPECT_EQ(stats.at("receiver_lost_words"), 0);
        EXPECT_NEAR(stats.at("receiver_frame_rate"), rate, rate * 2e-4);

        r = rig.run("rateprob", {}, "");
        ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
        EXPECT_NE(r.screen.find("Sample time: " + std::to_string(rate) + " samples/s"),
                  std::string::npos)
            << r.screen;
    }
}

// In fast mode the card keeps the nominal rate and waits for the device's words: virtual
// time follows the stream, and the recording is as exact.
TEST(LiveInput, FastModeWaitsForTheDevice) {
    LiveRig rig(44100);
    ASSERT_TRUE(rig.server.ok()) << rig.server.error();
    RunResult r = rig.run("recmeas", {"OUT.WAV"}, "2:a,4:s", {{"PCSIM_SPEED", "fast"}});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
    EXPECT_EQ(r.err, "");
    const std::string wav = ReadFile(rig.folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 2 * NumberedBankBytes);
    EXPECT_EQ(Le32(wav, 24), 44100u);
    EXPECT_EQ(MissingBanks(wav, 44), 0);
    const auto stats = rig.stats();
    EXPECT_EQ(stats.at("receiver_frame_rate"), 44100);
    EXPECT_EQ(stats.at("receiver_lost_words"), 0);
}

// A sound server that dies mid-recording is a pulled cable: the program's own message, a
// finished file of what came, and the end.
TEST(LiveInput, ADaemonKilledMidRecordingEndsTheStream) {
    LiveRig rig(44100);
    ASSERT_TRUE(rig.server.ok()) << rig.server.error();
    RunResult r;
    std::thread program([&] { r = rig.run("recmeas", {"OUT.WAV"}, "2:a,60:s"); });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    rig.server.kill();
    program.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("No signal from the receiver card, recording stopped"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.err.find("pcsim: PCSIM_SPDIF: alsa source rig_input: capture failed"),
              std::string::npos)
        << r.err;
    const std::string wav = ReadFile(rig.folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + NumberedBankBytes);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(MissingBanks(wav, 44), 0);
}

// The monitor chain of a user: the live input in, the card's sound out on the same server;
// the recording stays exact.
TEST(LiveInput, RecmonWithInputAndOutputOnTheRigRecordsExactly) {
    LiveRig rig(44100);
    ASSERT_TRUE(rig.server.ok()) << rig.server.error();
    const std::string heard = rig.folder / "heard.raw";
    ChildProcess speakers = rig.server.record(SoundServer::SpeakersSink, heard);
    RunResult r =
        rig.run("recmon", {"OUT.WAV"}, "2:a,6:b",
                {{"PCSIM_SB", std::string("sb16,out=alsa:") + SoundServer::SpeakersDevice}});
    speakers.stop(SIGINT);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
    const std::string wav = ReadFile(rig.folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 2 * NumberedBankBytes);
    EXPECT_EQ(Le32(wav, 24), 44100u);
    EXPECT_EQ(MissingBanks(wav, 44), 0) << r.screen << ReadFile(rig.folder / "STATS.TXT");
    const auto stats = rig.stats();
    EXPECT_EQ(stats.at("receiver_lost_words"), 0);
    // Something of the monitor reached the speakers (how it sounds is the output's matter).
    EXPECT_GT(ReadRawStereo(heard).size(), 44100u);
}

// A device that does not open is our one line, without alsa-lib's own.
TEST(LiveInput, ADeviceThatDoesNotOpenIsOneLine) {
    TempFolder folder;
    WriteFile(folder / "asound.conf", "pcm.broken { type hw card \"nosuchcard\" }\n");
    RunResult r = RunProgram({"rateprob",
                              {},
                              {{"ALSA_CONFIG_PATH", folder / "asound.conf"},
                               {"PCSIM_SPDIF", "alsa:broken"},
                               {"PCSIM_SPEED", "realtime"}},
                              "",
                              folder.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pcsim: PCSIM_SPDIF: alsa source broken: cannot open (No such device)\n");

    // In realtime the card runs at the device's clock: an offset of ours has no place.
    r = RunProgram({"rateprob",
                    {},
                    {{"PCSIM_SPDIF", "alsa:broken,ppm=100"}, {"PCSIM_SPEED", "realtime"}},
                    "",
                    folder.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pcsim: PCSIM_SPDIF: ppm does not apply to a live input in realtime (the "
                     "card runs at the device's clock)\n");
}

} // namespace
