// The live input on both sound servers, through alsa-lib's pulse plugin (alsa:) and as the
// server's own client (pulse:): a feed played into the input sink a second before the program
// starts, as a user starts a program while the sender plays.
#include "tests/programs/numbered_frames.h"
#include "tests/programs/program_runner.h"
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

using namespace toolkit_test;

namespace {

using Clock = std::chrono::steady_clock;

// Both ways to the input sink's monitor.
std::vector<std::string> LiveSources(int rate) {
    const std::string r = ":" + std::to_string(rate);
    return {std::string("alsa:") + SoundServer::InputDevice + r,
            std::string("pulse:") + SoundServer::InputSink + ".monitor" + r};
}

// RATEPROB's reading ("measured:N"), or -1.
int Measured(const std::string& screen) {
    std::smatch m;
    return std::regex_search(screen, m, std::regex("measured:([0-9]+)")) ? std::stoi(m[1]) : -1;
}

class LiveInputServer : public ::testing::TestWithParam<SoundServerKind> {
  protected:
    // A server (its clock faked by `faketime`, a libfaketime FAKETIME value, when given) with
    // a feed of numbered frames flowing into the input sink for a second already.
    void start(int rate, const char* faketime = nullptr) {
        if (faketime) { // the server's processes only: set while it starts
            setenv("FAKETIME", faketime, 1);
            setenv("LD_PRELOAD", FakeTimeLibrary().c_str(), 1);
        }
        server = std::make_unique<SoundServer>(GetParam(), rate);
        unsetenv("FAKETIME");
        unsetenv("LD_PRELOAD");
        ASSERT_TRUE(server->ok()) << server->error();
        WriteFile(folder / "feed.wav", WavBytes(rate, 2, NumberedStereo(rate * 120)));
        feed = server->play(SoundServer::InputSink, folder / "feed.wav", 50);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    RunResult run(const std::string& program, std::vector<std::string> args,
                  const std::string& spdif, const std::string& keys = "") {
        std::map<std::string, std::string> env = server->env();
        env["PCSIM_SPEED"] = "realtime";
        env["PCSIM_SPDIF"] = spdif;
        env["PCSIM_STATS"] = folder / "STATS.TXT";
        if (!keys.empty())
            env["PCSIM_KEYS"] = keys;
        return RunProgram({program, std::move(args), env, "", folder.path()});
    }
    static std::string FakeTimeLibrary() {
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu/faketime",
                                "/usr/lib/aarch64-linux-gnu/faketime", "/usr/lib/faketime"}) {
            const std::string path = std::string(dir) + "/libfaketime.so.1";
            if (std::filesystem::exists(path))
                return path;
        }
        return {};
    }
    // The rate the input sink's monitor delivers at, as a recorder of the server's own gives
    // it: a least-squares line through its file's size, sampled every 2 ms from 2 s on for
    // `seconds` (its writes come in blocks; over many of them the line is the rate).
    // (arecord through the pulse plugin is no reference on a server whose clock runs slow: it
    // overruns again and again and gives about the host's rate.)
    double recorderRate(double seconds) const {
        const std::string out = folder / "recorded.raw";
        ChildProcess recorder = server->record(SoundServer::InputSink, out);
        const auto from = Clock::now() + std::chrono::seconds(2);
        std::this_thread::sleep_until(from);
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (auto at = from; at < from + std::chrono::duration<double>(seconds);
             at += std::chrono::milliseconds(2)) {
            std::this_thread::sleep_until(at);
            std::error_code ignored;
            const double y = static_cast<double>(std::filesystem::file_size(out, ignored)) / 4;
            const double x = std::chrono::duration<double>(Clock::now() - from).count();
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        recorder.stop(SIGINT);
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }

    std::unique_ptr<SoundServer> server;
    TempFolder folder;
    ChildProcess feed;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr double MeasureTolerance = 3e-3;
#else
constexpr double MeasureTolerance = 1e-3;
#endif

// The program starts while the sender plays: the card has its words from the start, and an
// exact feed reads as the built-in tone at that rate does, every time, on both paths. The
// recording of a feed of numbered frames is whole.
TEST_P(LiveInputServer, ExactFeedMeasuresAtOnceAndRecordsWhole) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        start(rate);
        RunResult tone = RunProgram(
            {"rateprob", {}, {{"PCSIM_SPDIF", "tone:" + std::to_string(rate)}}, "", folder.path()});
        const int reference = Measured(tone.screen);
        ASSERT_GT(reference, 0) << tone.screen;
        for (const std::string& spdif : LiveSources(rate)) {
            SCOPED_TRACE(spdif);
            const int runs = rate == 44100 ? 10 : 3;
            for (int i = 0; i < runs; ++i) {
                RunResult r = run("rateprob", {}, spdif);
                ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
                EXPECT_EQ(r.screen.find("No signal"), std::string::npos) << r.screen;
                EXPECT_NE(r.screen.find("Sample time: " + std::to_string(rate) + " samples/s"),
                          std::string::npos)
                    << r.screen;
                // The display's resolution: 0.1 %. Under the sanitizers the program polls
                // the card several times slower, and the words come late by more.
                EXPECT_NEAR(Measured(r.screen), reference, rate * MeasureTolerance) << r.screen;
            }
            RunResult r = run("recmeas", {"OUT.WAV"}, spdif, "2:a,5:s");
            ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
            EXPECT_EQ(r.err, "");
            const std::string wav = ReadFile(folder / "OUT.WAV");
            ASSERT_GT(wav.size(), 44u + 2 * NumberedBankBytes);
            EXPECT_EQ(Le32(wav, 24), static_cast<uint32_t>(rate));
            // PipeWire's sinks hold floats: the words at full scale do not come back exact.
            if (GetParam() == SoundServerKind::PulseAudio) {
                EXPECT_EQ(MissingBanks(wav, 44), 0);
            }
            EXPECT_EQ(ReadStats(folder / "STATS.TXT").at("receiver_lost_words"), 0);
        }
        feed.stop(SIGTERM);
        server.reset();
    }
}

// A server whose clock runs 2000 ppm fast or slow: RATEPROB, started a second after the feed,
// reads what a card at the rate a recorder measures over 20 s reads (the built-in tone at
// that offset), within 500 ppm as the server's own client.
TEST_P(LiveInputServer, ADeviceOffByTwoThousandPpmReadsItsOwnRate) {
    ASSERT_FALSE(FakeTimeLibrary().empty()) << "libfaketime is not installed";
    if (GetParam() == SoundServerKind::PipeWire)
        GTEST_SKIP() << "PipeWire's graph does not run under libfaketime (no data comes)";
    constexpr int Rate = 44100;
    for (const char* faketime : {"+0 x1.002", "+0 x0.998"}) {
        SCOPED_TRACE(faketime);
        start(Rate, faketime);
        const double deviceRate = recorderRate(20);
        const int ppm = static_cast<int>(std::lround((deviceRate / Rate - 1) * 1e6));
        std::cout << faketime << ": the recorder measures " << deviceRate << " (" << ppm
                  << " ppm)\n";
        EXPECT_NEAR(std::abs(ppm), 2000, 200);
        RunResult tone = RunProgram({"rateprob",
                                     {},
                                     {{"PCSIM_SPDIF", "tone:44100,ppm=" + std::to_string(ppm)}},
                                     "",
                                     folder.path()});
        const int reference = Measured(tone.screen);
        ASSERT_GT(reference, 0) << tone.screen;
        for (const std::string& spdif : LiveSources(Rate)) {
            SCOPED_TRACE(spdif);
            for (int i = 0; i < 3; ++i) {
                feed.stop(SIGTERM); // a fresh feed, a second before the program
                feed = server->play(SoundServer::InputSink, folder / "feed.wav", 50);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                RunResult r = run("rateprob", {}, spdif);
                ASSERT_EQ(r.exitCode, 0) << r.err << r.screen;
                std::cout << "  " << spdif << ": measured " << Measured(r.screen) << ", reference "
                          << reference << "\n";
                // Through alsa-lib's pulse plugin the positions come in fragments that do not
                // match the server's blocks, and on a loaded host the first second reads
                // within the display's resolution only.
                const double within = spdif.starts_with("pulse:") ? 500e-6 : 1e-3;
                EXPECT_NEAR(Measured(r.screen), reference, Rate * within)
                    << r.screen << ReadFile(folder / "STATS.TXT");
            }
        }
        feed.stop(SIGTERM);
        server.reset();
    }
}

// A server stopped mid-recording (SIGSTOP) is a signal that ends: the program says so, keeps
// what it recorded, and its end does not wait on the stopped server; one note tells why.
TEST_P(LiveInputServer, AStoppedServerDoesNotHoldTheEndUp) {
    start(44100);
    for (const std::string& spdif : LiveSources(44100)) {
        SCOPED_TRACE(spdif);
        std::map<std::string, std::string> env = server->env();
        env["PCSIM_SPEED"] = "realtime";
        env["PCSIM_SPDIF"] = spdif;
        env["PCSIM_SCREEN"] = folder / "SCREEN.TXT";
        env["PCSIM_DRIVE_C"] = folder.path();
        env["PCSIM_KEYS"] = "2:a,60:s";
        ChildProcess program({BinPath("recmeas"), "OUT.WAV"}, env, folder / "ERR.TXT");
        std::this_thread::sleep_for(std::chrono::seconds(4));
        server->pause(true);
        const auto paused = Clock::now();
        // A hang detector far above the program's own end: a close that waits on the stopped
        // server takes half a minute.
        while (program.running() && Clock::now() - paused < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ended = !program.running();
        std::cout << spdif << ": ended "
                  << std::chrono::duration<double>(Clock::now() - paused).count()
                  << " s after the server stopped\n";
        if (!ended)
            program.stop(SIGKILL);
        server->pause(false);
        ASSERT_TRUE(ended);
        const int status = program.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string err = ReadFile(folder / "ERR.TXT");
        const std::string screen = ReadFile(folder / "SCREEN.TXT");
        EXPECT_NE(screen.find("No signal from the receiver card, recording stopped"),
                  std::string::npos)
            << screen;
        EXPECT_NE(err.find(": the device stopped answering (nothing came in the last "),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
        const std::string wav = ReadFile(folder / "OUT.WAV");
        ASSERT_GT(wav.size(), 44u + NumberedBankBytes);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveInputServer, ::testing::ValuesIn(SoundServerKinds()),
                         [](const auto& info) { return SoundServerName(info.param); });

} // namespace
