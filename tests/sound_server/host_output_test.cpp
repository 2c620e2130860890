// The Sound Blaster's host output on a real sound server: RECMON monitoring a 1 kHz sine in
// realtime through the rig's speakers, what it played recorded from their monitor, judged
// as a listener would (clicks and holes), with the run's PCSIM_STATS beside it.
// RIG_MONITOR_SECONDS sets how long each monitor runs (10 s unless given; 30 s by hand).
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
    return seconds >= 5 ? seconds : 10;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct Monitored {
    int status = -1;
    std::string notes; // its notes "pcsim: ...", one a line
    std::map<std::string, double> stats;
    std::vector<int16_t> heard; // what reached the speakers' monitor
};

// RECMON monitors a sine (its source and its card at `ppm` against the host) until a key at
// `seconds`, with `args` (a destination file records after a second key). `during` runs
// meanwhile, given the program's process.
Monitored RunMonitor(const SoundServer& rig, const TempFolder& folder, int ppm, double seconds,
                     const std::string& keys, const std::vector<std::string>& args = {},
                     const std::function<void(ChildProcess&)>& during = {}) {
    std::ofstream(folder / "SINE.WAV", std::ios::binary)
        << SineWav(Rate, 1000, Amplitude, seconds + 10);
    const std::string clock = ppm != 0 ? ",ppm=" + std::to_string(ppm) : "";
    std::map<std::string, std::string> env = rig.env();
    env["PCSIM_SPEED"] = "realtime";
    env["PCSIM_SPDIF"] = "wav:" + (folder / "SINE.WAV") + clock;
    env["PCSIM_SB"] = "sb16" + clock + ",out=alsa:" + SoundServer::SpeakersDevice;
    env["PCSIM_KEYS"] = keys;
    env["PCSIM_STATS"] = folder / "stats";
    env["PCSIM_DRIVE_C"] = folder.path();
    ChildProcess recorder = rig.record(SoundServer::SpeakersSink, folder / "heard.raw");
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
    Sleep(0.3);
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

struct ClockCase {
    const char* what;
    int ppm;
};

class HostOutput : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HostOutput, ASineMonitoredIsHeardWholeAtASteadyDelay) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    const double seconds = MonitorSeconds();
    const int ppm = GetParam().ppm;
    const Monitored m = RunMonitor(rig, folder, ppm, seconds, std::to_string(seconds) + ":a");
    ASSERT_TRUE(WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0) << m.notes;
    EXPECT_EQ(m.notes, "");
    size_t frames = 0;
    const SineFaults f = Judge(m.heard, frames);
    EXPECT_GT(frames, (seconds - 2) * Rate) << "the monitor was not heard";
    EXPECT_EQ(f.clicks, 0u) << "first at " << f.firstClick;
    EXPECT_EQ(f.holes, 0u) << "longest " << f.longestHole << " frames";
    auto stat = [&](const char* name) {
        EXPECT_TRUE(m.stats.count(name)) << name;
        return m.stats.count(name) ? m.stats.at(name) : -1e9;
    };
    std::printf("heard %.1f s: clicks %zu, holes %zu; delay %.1f ms (%.1f-%.1f), rate %.0f ppm "
                "(%.0f..%.0f), worst lag %.1f ms\n",
                static_cast<double>(frames) / Rate, f.clicks, f.holes, stat("sound_delay_ms"),
                stat("sound_delay_min_ms"), stat("sound_delay_max_ms"), stat("sound_rate_ppm"),
                stat("sound_rate_min_ppm"), stat("sound_rate_max_ppm"), stat("worst_lag_ms"));
    // The counts agree with what was heard: nothing left out, no gap.
    EXPECT_EQ(stat("sound_underruns"), 0);
    EXPECT_EQ(stat("sound_dropped_frames"), 0);
    EXPECT_EQ(stat("sound_silence_frames"), 0);
    // The host's delay is short and does not grow; the ratio followed the drift.
    EXPECT_GT(stat("sound_delay_min_ms"), 5);
    EXPECT_LE(stat("sound_delay_max_ms"), 60);
    EXPECT_LE(stat("sound_delay_max_ms") - stat("sound_delay_min_ms"), 15);
    EXPECT_NEAR(stat("sound_rate_ppm"), ppm, 1500);
    EXPECT_LE(stat("sound_rate_max_ppm"), 5000);
    EXPECT_GE(stat("sound_rate_min_ppm"), -5000);
    // Opening the device never stalls the virtual clock (it took 290-360 ms on its thread);
    // the bench reports the figure, which is a few ms on an idle machine.
    EXPECT_LT(stat("worst_lag_ms"), 100);
}

INSTANTIATE_TEST_SUITE_P(Clocks, HostOutput,
                         ::testing::Values(ClockCase{"Equal", 0}, ClockCase{"Fast", 2000},
                                           ClockCase{"Slow", -2000}),
                         [](const auto& info) { return std::string(info.param.what); });

// The program stopped for 0.3 s: the device runs dry once, then the sound goes on at the
// same delay, no queue left over.
TEST(HostOutputStall, AStoppedProgramIsOneGapThenTheSameDelay) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    const double seconds = MonitorSeconds();
    const Monitored m = RunMonitor(rig, folder, 0, seconds, std::to_string(seconds) + ":a", {},
                                   [&](ChildProcess& program) {
                                       Sleep(seconds / 2);
                                       program.signal(SIGSTOP);
                                       Sleep(0.3);
                                       program.signal(SIGCONT);
                                   });
    ASSERT_TRUE(WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0) << m.notes;
    size_t frames = 0;
    const SineFaults f = Judge(m.heard, frames);
    EXPECT_EQ(f.holes, 1u);
    EXPECT_GE(f.longestHole, Rate / 5) << "the gap is the stop";
    const std::map<std::string, double>& st = m.stats;
    EXPECT_EQ(st.at("sound_underruns"), 1);
    EXPECT_GT(st.at("sound_silence_frames") + st.at("sound_dropped_frames"), 0);
    EXPECT_LE(st.at("sound_delay_max_ms"), 60);
    EXPECT_LE(st.at("sound_delay_max_ms") - st.at("sound_delay_min_ms"), 15);
    EXPECT_LE(std::abs(st.at("sound_delay_ms") - st.at("sound_delay_min_ms")), 15);
}

// The sound server killed while the monitor plays: one note, the card plays on to nothing,
// the recording after the monitor is made as usual.
TEST(HostOutputLost, AKilledServerIsOneNoteAndTheRecordingGoesOn) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    SoundServer* server = &rig;
    const Monitored m = RunMonitor(rig, folder, 0, 5, "5:a,8:b", {"OUT.WAV"}, [&](ChildProcess&) {
        Sleep(3);
        server->kill();
    });
    ASSERT_TRUE(WIFEXITED(m.status)) << "ended by signal " << WTERMSIG(m.status);
    EXPECT_EQ(WEXITSTATUS(m.status), 0) << m.notes;
    EXPECT_EQ(std::count(m.notes.begin(), m.notes.end(), '\n'), 1) << m.notes;
    EXPECT_EQ(m.notes.rfind("pcsim: PCSIM_SB: no sound output (sound device \"rig_speakers\": ", 0),
              0u)
        << m.notes;
    const std::string wav = ReadFile(folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 2 * 4 * Rate) << "three seconds recorded";
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << "a finished header";
    // Killed at 3 s, the card played on to the key at 5 s.
    EXPECT_GT(m.stats.at("sound_frames"), 3 * Rate) << "the card played on";
}

// The sound server stopped (not ended) while the monitor plays: the device takes nothing
// more, yet the program ends, its recording finished, with one note for the sound not played.
TEST(HostOutputLost, AStoppedServerDoesNotHoldTheEnd) {
    SoundServer rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    TempFolder folder;
    SoundServer* server = &rig;
    const Monitored m = RunMonitor(rig, folder, 0, 4, "4:a,6:b", {"OUT.WAV"}, [&](ChildProcess&) {
        Sleep(3);
        server->pause(true);
    });
    rig.pause(false);
    ASSERT_TRUE(WIFEXITED(m.status)) << "ended by signal " << WTERMSIG(m.status);
    EXPECT_EQ(WEXITSTATUS(m.status), 0) << m.notes;
    EXPECT_EQ(std::count(m.notes.begin(), m.notes.end(), '\n'), 1) << m.notes;
    EXPECT_EQ(m.notes.rfind("pcsim: sound device \"rig_speakers\" does not answer: the last ", 0),
              0u)
        << m.notes;
    const std::string wav = ReadFile(folder / "OUT.WAV");
    ASSERT_GT(wav.size(), 44u + 4 * Rate) << "a second recorded";
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << "a finished header";
}

} // namespace
