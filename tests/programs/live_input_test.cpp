// The live input on a real sound server, on both kinds: numbered frames played into the rig's
// input sink, captured through alsa-lib's pulse plugin by the programs in realtime.
#include "tests/programs/numbered_frames.h"
#include "tests/programs/program_runner.h"
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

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

    explicit LiveRig(SoundServerKind kind, int rate, double seconds = 60) : server(kind, rate) {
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
    // The same, as a process of its own while the test goes on; its output in OUT.TXT, its
    // screen in SCREEN.TXT.
    ChildProcess start(const std::string& program, std::vector<std::string> args,
                       const std::string& keys) {
        std::map<std::string, std::string> env = server.env();
        env["PCSIM_SPEED"] = "realtime";
        env["PCSIM_SPDIF"] =
            std::string("alsa:") + SoundServer::InputDevice + ":" + std::to_string(server.rate());
        env["PCSIM_STATS"] = folder / "STATS.TXT";
        env["PCSIM_SCREEN"] = folder / "SCREEN.TXT";
        env["PCSIM_DRIVE_C"] = folder.path();
        env["PCSIM_SB"] = "sb16,out=null";
        env["PCSIM_KEYS"] = keys;
        args.insert(args.begin(), BinPath(program));
        return ChildProcess(args, env, folder / "OUT.TXT");
    }
    std::map<std::string, double> stats() const { return ReadStats(folder / "STATS.TXT"); }

    SoundServer server;
    TempFolder folder;
    ChildProcess sender;
    double arecordSeconds = -1;
};

class LiveInput : public ::testing::TestWithParam<SoundServerKind> {
  protected:
    // PipeWire's sinks hold floats: the numbered words at full scale do not all come back.
    bool exact() const { return GetParam() == SoundServerKind::PulseAudio; }
};

// The first word as soon as arecord's first frame, the virtual clock never behind, every
// frame recorded as sent, and the rig's rate measured, at both rates.
TEST_P(LiveInput, RecordsTheRigExactlyFromAPromptStart) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        LiveRig rig(GetParam(), rate);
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
        if (exact()) {
            EXPECT_EQ(MissingBanks(wav, 44), 0);
        }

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
TEST_P(LiveInput, FastModeWaitsForTheDevice) {
    LiveRig rig(GetParam(), 44100);
    ASSERT_TRUE(rig.server.ok()) << rig.server.error();
    RunResult r = rig.run("recmeas", {"OUT.WAV"}, "2:a,4:s", {{"PCSIM_SPEED", "fast"}});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
    EXPECT_EQ(r.err, "");
    const std::string wav = ReadFile(rig.folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 2 * NumberedBankBytes);
    EXPECT_EQ(Le32(wav, 24), 44100u);
    if (exact()) {
        EXPECT_EQ(MissingBanks(wav, 44), 0);
    }
    const auto stats = rig.stats();
    EXPECT_EQ(stats.at("receiver_frame_rate"), 44100);
    EXPECT_EQ(stats.at("receiver_lost_words"), 0);
}

// A sound server that dies mid-recording is a pulled cable: the program's own message, a
// finished file of what came, and the end.
TEST_P(LiveInput, ADaemonKilledMidRecordingEndsTheStream) {
    LiveRig rig(GetParam(), 44100);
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
    EXPECT_NE(r.err.find("pcsim: PCSIM_SPDIF: alsa source \"rig_input\": capture failed"),
              std::string::npos)
        << r.err;
    const std::string wav = ReadFile(rig.folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + NumberedBankBytes);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    if (exact()) {
        EXPECT_EQ(MissingBanks(wav, 44), 0);
    }
}

// The monitor chain of a user: the live input in, the card's sound out on the same server;
// the recording stays exact.
TEST_P(LiveInput, RecmonWithInputAndOutputOnTheRigRecordsExactly) {
    LiveRig rig(GetParam(), 44100);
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
    if (exact()) {
        EXPECT_EQ(MissingBanks(wav, 44), 0) << r.screen << ReadFile(rig.folder / "STATS.TXT");
    }
    const auto stats = rig.stats();
    EXPECT_EQ(stats.at("receiver_lost_words"), 0);
    // Something of the monitor reached the speakers (how it sounds is the output's matter).
    EXPECT_GT(ReadRawStereo(heard).size(), 44100u);
}

// Frames of the numbered source missing in a recording from byte `dataStart` on, between its
// first frame and its last; -1 after a frame that does not decode or one that goes back.
int64_t MissingFrames(const std::string& file, size_t dataStart) {
    int64_t missing = 0, previous = -1;
    for (size_t at = dataStart; at + 4 <= file.size(); at += 4) {
        const int64_t n = FrameNumber(file, at);
        if (n < 0 || n <= previous) {
            ADD_FAILURE() << "frame at byte " << at << " is " << n << " after " << previous;
            return -1;
        }
        if (previous >= 0)
            missing += n - previous - 1;
        previous = n;
    }
    return missing;
}

// The program stopped for seconds: the sound server holds what came meanwhile (or drops what
// it cannot hold), and what it held comes at once. The virtual clock does not race through the
// stop, so the card never goes without words for long; the words lost are counted, as many as the
// recording misses, and noted.
TEST_P(LiveInput, AStoppedProgramCountsTheWordsItLost) {
    constexpr int Rate = 44100;
    for (double stop : {1.0, 4.0}) {
        SCOPED_TRACE(stop);
        LiveRig rig(GetParam(), Rate);
        ASSERT_TRUE(rig.server.ok()) << rig.server.error();
        ChildProcess program = rig.start("recmeas", {"OUT.WAV"}, "2:a,10:s");
        std::this_thread::sleep_for(std::chrono::seconds(4));
        program.signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(stop));
        program.signal(SIGCONT);
        const int status = program.wait();
        const std::string screen = ReadFile(rig.folder / "SCREEN.TXT");
        const std::string out = ReadFile(rig.folder / "OUT.TXT");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
        EXPECT_EQ(screen.find("No signal"), std::string::npos) << screen;
        const auto stats = rig.stats();
        const std::string wav = ReadFile(rig.folder / "OUT.WAV");
        const double lost = stats.at("receiver_lost_words");
        // PipeWire's float sinks give stretches of the numbered words back changed: the
        // frames missing are counted on PulseAudio only.
        if (exact()) {
            const int64_t missing = MissingFrames(wav, 44);
            std::cout << "stopped " << stop << " s: " << lost << " words lost, " << missing
                      << " frames missing, card late " << stats.at("receiver_late_ms") << " ms\n";
            EXPECT_NEAR(lost / 2, static_cast<double>(missing), 0.02 * Rate);
        }
        if (stop > 3) { // more than the ring and the catch-up take
            EXPECT_GT(lost, 0);
        }
        EXPECT_EQ(out.find(" words lost: ") != std::string::npos, lost > 0) << out;
        // The server held the words for the stop; what came back at once found the ring full.
        if (lost > 0) {
            EXPECT_NE(out.find("the capture ring (2 s) was full"), std::string::npos) << out;
            EXPECT_EQ(out.find("overran"), std::string::npos) << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveInput, ::testing::ValuesIn(SoundServerKinds()),
                         [](const auto& info) { return SoundServerName(info.param); });

// A device that does not open is our one line, without alsa-lib's own; so is a sound server
// that does not answer.
TEST(LiveInputDevice, ADeviceThatDoesNotOpenIsOneLine) {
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
    EXPECT_EQ(r.err, "pcsim: PCSIM_SPDIF: alsa source \"broken\": cannot open (No such device)\n");

    r = RunProgram({"rateprob",
                    {},
                    {{"PULSE_SERVER", "unix:" + folder / "no-server"},
                     {"PCSIM_SPDIF", "pulse:input.monitor"},
                     {"PCSIM_SPEED", "realtime"}},
                    "",
                    folder.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "pcsim: PCSIM_SPDIF: pulse source \"input.monitor\": cannot connect to the sound "
              "server (Connection refused)\n");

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
