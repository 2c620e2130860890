// The Sound Blaster's host output on a real sound server (PulseAudio and PipeWire), natively
// and through alsa-lib's pulse plugin: RECMON monitoring a 1 kHz sine in realtime through the
// rig's speakers, what it played recorded from their monitor by a second client, judged as a
// listener would (clicks and holes), with the run's PCSIM_STATS beside it.
// RIG_MONITOR_SECONDS sets how long each monitor runs (8 s unless given; the 30 s runs are
// made by hand with RIG_MONITOR_SECONDS=30, and by bench/host_output_bench.sh).
#include "tests/programs/program_runner.h"
#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace toolkit_test;

namespace {

constexpr int Rate = 44100;
constexpr double Amplitude = 16000;

double MonitorSeconds() {
    const char* text = std::getenv("RIG_MONITOR_SECONDS");
    const double seconds = text ? std::atof(text) : 0;
    return seconds >= 5 ? seconds : 8;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// How the program reaches the server: natively, or through the ALSA device over the plugin.
enum class Path { Native, Alsa };

std::string PathName(Path path) {
    return path == Path::Native ? "Native" : "Alsa";
}

// The out= value for the rig's speakers, and how a note names them.
std::string OutSetting(Path path) {
    return path == Path::Native ? std::string("pulse:") + SoundServer::SpeakersSink
                                : std::string("alsa:") + SoundServer::SpeakersDevice;
}
std::string DeviceLabel(Path path) {
    return path == Path::Native
               ? std::string("sound server sink \"") + SoundServer::SpeakersSink + "\""
               : std::string("sound device \"") + SoundServer::SpeakersDevice + "\"";
}

// What a test runs on: the server, the program's path to it, and the recorder's latency
// (0: its default).
struct Setup {
    SoundServerKind server;
    Path path;
    int recorderLatencyMs = 10;
};

struct Monitored {
    int status = -1;
    std::string notes; // its notes "pcsim: ...", one a line
    std::map<std::string, double> stats;
    std::vector<int16_t> heard; // what reached the speakers' monitor
};

// RECMON monitors a sine (its source and its card at `ppm` against the host) until a key at
// `seconds`, with `args` (a destination file records after a second key). `during` runs
// meanwhile, given the program's process.
Monitored RunMonitor(const SoundServer& rig, const Setup& setup, const TempFolder& folder, int ppm,
                     double seconds, const std::string& keys,
                     const std::vector<std::string>& args = {},
                     const std::function<void(ChildProcess&)>& during = {}) {
    std::ofstream(folder / "SINE.WAV", std::ios::binary)
        << SineWav(Rate, 1000, Amplitude, seconds + 10);
    const std::string clock = ppm != 0 ? ",ppm=" + std::to_string(ppm) : "";
    std::map<std::string, std::string> env = rig.env();
    env["PCSIM_SPEED"] = "realtime";
    env["PCSIM_SPDIF"] = "wav:" + (folder / "SINE.WAV") + clock;
    env["PCSIM_SB"] = "sb16" + clock + ",out=" + OutSetting(setup.path);
    env["PCSIM_KEYS"] = keys;
    env["PCSIM_STATS"] = folder / "stats";
    env["PCSIM_DRIVE_C"] = folder.path();
    ChildProcess recorder =
        rig.record(SoundServer::SpeakersSink, folder / "heard.raw", setup.recorderLatencyMs);
    Sleep(0.3);
    std::vector<std::string> argv = {BinPath("recmon")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess program(argv, env, folder / "out");
    if (during)
        during(program);
    // No hang: a run far past its keys is ended.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 60);
    while (program.running() && std::chrono::steady_clock::now() < until)
        Sleep(0.05);
    Monitored m;
    m.status = program.stop(SIGKILL);
    // At its default latency the recorder gets the monitor in fragments of up to 2 s.
    Sleep(setup.recorderLatencyMs > 0 ? 0.3 : 2.5);
    recorder.stop(SIGINT);
    // A note may follow a progress line that has no line end yet.
    const std::string out = ReadFile(folder / "out");
    for (size_t at = out.find("pcsim: "); at != std::string::npos; at = out.find("pcsim: ", at + 1))
        m.notes += out.substr(at, out.find('\n', at) - at) + "\n";
    m.stats = ReadStats(folder / "stats");
    m.heard = ReadRawStereo(folder / "heard.raw");
    return m;
}

// The monitor's own start (its first sound, the one pause it makes while the card's ring
// fills, the sound again) and its end at the key are cut off; the rest must be the sine.
SineFaults Judge(const std::vector<int16_t>& heard, size_t& frames) {
    const SineFaults whole = FindSineFaults(heard, 1000, Amplitude, Rate);
    const size_t from = whole.startFrame + Rate / 4;
    const size_t to = whole.endFrame > Rate / 20 ? whole.endFrame - Rate / 20 : 0;
    frames = to > from ? to - from : 0;
    if (frames == 0)
        return whole;
    const std::vector<int16_t> part(heard.begin() + 2 * static_cast<long>(from),
                                    heard.begin() + 2 * static_cast<long>(to));
    return FindSineFaults(part, 1000, Amplitude, Rate);
}

// The server and the path, every test's parameter: each runs on both servers, both ways.
using ServerPath = std::tuple<SoundServerKind, Path>;
const auto ServerPaths = ::testing::Combine(::testing::ValuesIn(SoundServerKinds()),
                                            ::testing::Values(Path::Native, Path::Alsa));
std::string ServerPathName(const ServerPath& p) {
    return SoundServerName(std::get<0>(p)) + PathName(std::get<1>(p));
}

double Stat(const Monitored& m, const char* name) {
    EXPECT_TRUE(m.stats.count(name)) << name;
    return m.stats.count(name) ? m.stats.at(name) : -1e9;
}

// The clocks and the second client: at equal clocks and with source and card both 2000 ppm
// fast or slow, beside a recorder at its default latency (on PipeWire the graph keeps its
// large quantum) and at 10 ms (the quantum shrinks).
struct ClockCase {
    const char* what;
    int ppm;
    int recorderLatencyMs;
};

class HostOutput : public ::testing::TestWithParam<std::tuple<SoundServerKind, Path, ClockCase>> {};

TEST_P(HostOutput, ASineMonitoredIsHeardWholeAtASteadyDelay) {
    const auto [server, path, clock] = GetParam();
    SoundServer rig(server);
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    const double seconds = MonitorSeconds();
    const Monitored m = RunMonitor(rig, {server, path, clock.recorderLatencyMs}, folder, clock.ppm,
                                   seconds, std::to_string(seconds) + ":a");
    ASSERT_TRUE(WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0) << m.notes;
    EXPECT_EQ(m.notes, "");
    size_t frames = 0;
    const SineFaults f = Judge(m.heard, frames);
    EXPECT_GT(frames, (seconds - 2) * Rate) << "the monitor was not heard";
    EXPECT_EQ(f.clicks, 0u) << "first at " << f.firstClick;
    EXPECT_EQ(f.holes, 0u) << "longest " << f.longestHole << " frames";
    std::printf("heard %.1f s: clicks %zu, holes %zu; delay %.1f ms (%.1f-%.1f), rate %.0f ppm "
                "(%.0f..%.0f), worst lag %.1f ms\n",
                static_cast<double>(frames) / Rate, f.clicks, f.holes, Stat(m, "sound_delay_ms"),
                Stat(m, "sound_delay_min_ms"), Stat(m, "sound_delay_max_ms"),
                Stat(m, "sound_rate_ppm"), Stat(m, "sound_rate_min_ppm"),
                Stat(m, "sound_rate_max_ppm"), Stat(m, "worst_lag_ms"));
    // The counts agree with what was heard: nothing left out, no gap.
    EXPECT_EQ(Stat(m, "sound_underruns"), 0);
    EXPECT_EQ(Stat(m, "sound_dropped_frames"), 0);
    EXPECT_EQ(Stat(m, "sound_silence_frames"), 0);
    // The host's delay is short and steady; the ratio followed the drift.
    EXPECT_GT(Stat(m, "sound_delay_min_ms"), 5);
    EXPECT_LE(Stat(m, "sound_delay_max_ms"), 50);
    EXPECT_LE(Stat(m, "sound_delay_max_ms") - Stat(m, "sound_delay_min_ms"), 10);
    EXPECT_NEAR(Stat(m, "sound_rate_ppm"), clock.ppm, 1500);
    EXPECT_LE(Stat(m, "sound_rate_max_ppm"), 5000);
    EXPECT_GE(Stat(m, "sound_rate_min_ppm"), -5000);
    // Opening the device never stalls the virtual clock (it took 290-360 ms on its thread);
    // the bench reports the figure, which is a few ms on an idle machine.
    EXPECT_LT(Stat(m, "worst_lag_ms"), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, HostOutput,
    ::testing::Combine(
        ::testing::ValuesIn(SoundServerKinds()), ::testing::Values(Path::Native, Path::Alsa),
        ::testing::Values(ClockCase{"Equal", 0, 0}, ClockCase{"Equal10ms", 0, 10},
                          ClockCase{"Fast", 2000, 0}, ClockCase{"Fast10ms", 2000, 10},
                          ClockCase{"Slow", -2000, 0}, ClockCase{"Slow10ms", -2000, 10})),
    [](const auto& info) {
        return SoundServerName(std::get<0>(info.param)) + PathName(std::get<1>(info.param)) +
               std::get<2>(info.param).what;
    });

// A stall: the program stopped for 0.3 s (the device runs dry once), or the server stopped
// for 2 s. The sound then goes on at the same delay, no queue left over, within 2 s: the
// stall ends 2.5 s before the monitor does, and the delay at the end (an average over the
// last second) is back at the one it settled at.
struct StallCase {
    const char* what;
    bool server; // the server stopped, not the program
    double seconds;
};

class HostOutputStall
    : public ::testing::TestWithParam<std::tuple<SoundServerKind, Path, StallCase>> {};

TEST_P(HostOutputStall, OneGapThenTheSameDelay) {
    const auto [server, path, stall] = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the program comes back from a stall too slowly for the delay's
    // settled spread to mean anything.
    GTEST_SKIP() << "a stall's recovery is timed in the build without sanitizers";
#endif
    SoundServer rig(server);
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    const double seconds = MonitorSeconds();
    SoundServer* serverRig = &rig;
    const Monitored m = RunMonitor(rig, {server, path}, folder, 0, seconds,
                                   std::to_string(seconds) + ":a", {}, [&](ChildProcess& program) {
                                       Sleep(seconds - 2.5 - stall.seconds);
                                       if (stall.server)
                                           serverRig->pause(true);
                                       else
                                           program.signal(SIGSTOP);
                                       Sleep(stall.seconds);
                                       if (stall.server)
                                           serverRig->pause(false);
                                       else
                                           program.signal(SIGCONT);
                                   });
    ASSERT_TRUE(WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0) << m.notes;
    EXPECT_EQ(m.notes, "");
    size_t frames = 0;
    const SineFaults f = Judge(m.heard, frames);
    std::printf("holes %zu (longest %zu frames), clicks %zu; underruns %.0f; delay %.1f ms "
                "(%.1f-%.1f)\n",
                f.holes, f.longestHole, f.clicks, Stat(m, "sound_underruns"),
                Stat(m, "sound_delay_ms"), Stat(m, "sound_delay_min_ms"),
                Stat(m, "sound_delay_max_ms"));
    if (!stall.server) {
        // A stopped server records nothing meanwhile either: its gap is not in the recording.
        EXPECT_EQ(f.holes, 1u);
        EXPECT_GE(f.longestHole, Rate / 5) << "the gap is the stop";
        EXPECT_EQ(Stat(m, "sound_underruns"), 1);
        EXPECT_GT(Stat(m, "sound_silence_frames") + Stat(m, "sound_dropped_frames"), 0);
    }
    // A server woken after 2 s may take a burst on waking, which leaves the delay short (a
    // short silence brings it back): at most one gap more.
    EXPECT_LE(Stat(m, "sound_underruns"), stall.server ? 2 : 1);
    EXPECT_LE(Stat(m, "sound_delay_max_ms"), 50);
    EXPECT_LE(Stat(m, "sound_delay_max_ms") - Stat(m, "sound_delay_min_ms"), 10);
    EXPECT_LE(std::abs(Stat(m, "sound_delay_ms") - Stat(m, "sound_delay_min_ms")), 10)
        << "back at its delay within 2 s";
}

INSTANTIATE_TEST_SUITE_P(Stalls, HostOutputStall,
                         ::testing::Combine(::testing::ValuesIn(SoundServerKinds()),
                                            ::testing::Values(Path::Native, Path::Alsa),
                                            ::testing::Values(StallCase{"Program", false, 0.3},
                                                              StallCase{"Server", true, 2})),
                         [](const auto& info) {
                             return SoundServerName(std::get<0>(info.param)) +
                                    PathName(std::get<1>(info.param)) +
                                    std::get<2>(info.param).what;
                         });

class HostOutputLost : public ::testing::TestWithParam<ServerPath> {};

// The sound server killed while the monitor plays: one note (and no line of the sound
// library's own), the card plays on to nothing, the recording after the monitor is made as
// usual.
TEST_P(HostOutputLost, AKilledServerIsOneNoteAndTheRecordingGoesOn) {
    const auto [server, path] = GetParam();
    SoundServer rig(server);
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    SoundServer* serverRig = &rig;
    const Monitored m =
        RunMonitor(rig, {server, path}, folder, 0, 5, "5:a,8:b", {"OUT.WAV"}, [&](ChildProcess&) {
            Sleep(3);
            serverRig->kill();
        });
    ASSERT_TRUE(WIFEXITED(m.status)) << "ended by signal " << WTERMSIG(m.status);
    EXPECT_EQ(WEXITSTATUS(m.status), 0) << m.notes;
    EXPECT_EQ(std::count(m.notes.begin(), m.notes.end(), '\n'), 1) << m.notes;
    EXPECT_EQ(m.notes.rfind("pcsim: PCSIM_SB: no sound output (" + DeviceLabel(path) + ": ", 0), 0u)
        << m.notes;
    EXPECT_EQ(ReadFile(folder / "out").find("ALSA lib"), std::string::npos)
        << ReadFile(folder / "out");
    const std::string wav = ReadFile(folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 2 * 4 * Rate) << "three seconds recorded";
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << "a finished header";
    // Killed at 3 s, the card played on to the key at 5 s.
    EXPECT_GT(m.stats.at("sound_frames"), 3 * Rate) << "the card played on";
}

// The sound server stopped (not ended) while the monitor plays: the device takes nothing
// more, yet the program ends, its recording finished, with one note for the sound not
// played, which tells all of it: from the stop to the sound's end.
TEST_P(HostOutputLost, AStoppedServerDoesNotHoldTheEnd) {
    const auto [server, path] = GetParam();
    SoundServer rig(server);
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    SoundServer* serverRig = &rig;
    std::chrono::steady_clock::time_point stopped;
    const Monitored m =
        RunMonitor(rig, {server, path}, folder, 0, 4, "4:a,6:b", {"OUT.WAV"}, [&](ChildProcess&) {
            Sleep(3);
            serverRig->pause(true);
            stopped = std::chrono::steady_clock::now();
        });
    const double unheard =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    rig.pause(false);
    ASSERT_TRUE(WIFEXITED(m.status)) << "ended by signal " << WTERMSIG(m.status);
    EXPECT_EQ(WEXITSTATUS(m.status), 0) << m.notes;
    EXPECT_EQ(std::count(m.notes.begin(), m.notes.end(), '\n'), 1) << m.notes;
    const std::string start = "pcsim: " + DeviceLabel(path) + " does not answer: the last ";
    ASSERT_EQ(m.notes.rfind(start, 0), 0u) << m.notes;
    // The sound from the stop at 3 s to the monitor's end at the key at 4 s (the recording
    // after it plays nothing), a little more for the delay then.
    const double told = std::atof(m.notes.c_str() + start.size());
    EXPECT_GT(told, 0.8) << m.notes;
    EXPECT_LT(told, 1.3) << m.notes;
    EXPECT_LT(told, unheard) << m.notes;
    const std::string wav = ReadFile(folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 4 * Rate) << "a second recorded";
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << "a finished header";
}

INSTANTIATE_TEST_SUITE_P(Servers, HostOutputLost, ServerPaths,
                         [](const auto& info) { return ServerPathName(info.param); });

} // namespace
