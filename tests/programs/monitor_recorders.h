// Shared by the tests of the monitoring recorders (RECMON, RECPLAY, RECAMP, RECLIVE): runs
// with a numbered-frame source, the sound the card played, headers and screens.
#pragma once

#include "tests/programs/numbered_frames.h"
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace toolkit_test {

inline std::string Count10(size_t v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s;
}

inline std::string Le32Text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The 44-byte header of a finished recording of `fileSize` bytes.
inline std::string FinishedHeader(uint32_t fileSize, uint32_t rate) {
    return "RIFF" + Le32Text(fileSize - 8) + "WAVEfmt " + Le32Text(16) +
           std::string("\x01\x00\x02\x00", 4) + Le32Text(rate) + Le32Text(rate * 4) +
           std::string("\x04\x00\x10\x00", 4) + "data" + Le32Text(fileSize - 44);
}

struct MonitorRun {
    TempFolder folder;
    RunResult result;
    std::string wav; // OUT.WAV, empty when none
    bool written = false;
    std::string sink; // what the card's DAC played, when asked for
    std::string stats;
    std::string path() const { return folder / "OUT.WAV"; }
    double virtualSeconds() const {
        size_t at = stats.find("virtual_seconds ");
        return at == std::string::npos ? -1 : std::stod(stats.substr(at + 16));
    }
};

struct MonitorSpec {
    std::string program;
    std::vector<std::string> args;
    std::string keys;
    std::map<std::string, std::string> env; // PCSIM_SB defaults to a card playing into a file
    int rate = 44100;
    double seconds = 12;
    std::vector<int16_t> source; // numbered frames unless given
    std::string card = "sb16";   // PCSIM_SB, when env does not give it, before its out=
};

inline MonitorSpec Spec(std::string program, std::vector<std::string> args, std::string keys,
                        std::map<std::string, std::string> env = {}) {
    MonitorSpec s;
    s.program = std::move(program);
    s.args = std::move(args);
    s.keys = std::move(keys);
    s.env = std::move(env);
    return s;
}

inline std::unique_ptr<MonitorRun> RunMonitor(MonitorSpec spec) {
    auto r = std::make_unique<MonitorRun>();
    const std::string sinkPath = r->folder / "sink.wav";
    WriteFile(r->folder / "source.wav",
              WavBytes(spec.rate, 2,
                       spec.source.empty()
                           ? NumberedStereo(static_cast<size_t>(spec.rate * spec.seconds))
                           : spec.source));
    spec.env.emplace("PCSIM_SPDIF", "wav:" + (r->folder / "source.wav"));
    spec.env.emplace("PCSIM_SB", spec.card + ",out=wav:" + sinkPath);
    spec.env.emplace("PCSIM_KEYS", spec.keys);
    spec.env.emplace("PCSIM_TICKS", "1000");
    spec.env.emplace("PCSIM_STATS", r->folder / "stats.txt");
    r->result = RunProgram({spec.program, spec.args, spec.env, "", r->folder.path()});
    r->written = FileExists(r->path());
    r->wav = ReadFile(r->path());
    r->sink = FileExists(sinkPath) ? ReadFile(sinkPath) : "";
    r->stats = ReadFile(r->folder / "stats.txt");
    return r;
}

// The frame numbers the card played, -1 for a frame that is none (silence).
inline std::vector<int64_t> PlayedFrames(const std::string& sinkWav) {
    std::vector<int64_t> frames;
    for (size_t at = 44; at + 4 <= sinkWav.size(); at += 4)
        frames.push_back(FrameNumber(sinkWav, at));
    return frames;
}

struct PlayedSummary {
    size_t frames = 0;   // played, silence included
    size_t numbered = 0; // of the source
    size_t silent = 0;
    size_t backwards = 0; // a frame older than one played before it
    size_t skips = 0;     // jumps forward over missing frames
    size_t repeats = 0;   // a frame played again
    size_t silentRuns = 0;
};

inline PlayedSummary Summarise(const std::vector<int64_t>& frames) {
    PlayedSummary s;
    s.frames = frames.size();
    int64_t newest = -1;
    bool inSilence = false;
    for (int64_t f : frames) {
        if (f < 0) {
            ++s.silent;
            if (!inSilence)
                ++s.silentRuns;
            inSilence = true;
            continue;
        }
        inSilence = false;
        ++s.numbered;
        if (newest >= 0) {
            if (f == newest)
                ++s.repeats;
            else if (f < newest)
                ++s.backwards;
            else if (f > newest + 1)
                ++s.skips;
        }
        newest = std::max(newest, f);
    }
    return s;
}

// The number of lines `line` stands on the screen.
inline size_t CountLines(const std::string& screen, const std::string& line) {
    size_t n = 0;
    for (size_t at = 0; (at = screen.find(line, at)) != std::string::npos; at += line.size())
        ++n;
    return n;
}

struct SignalledRun {
    int status = -1;
    std::string screen;
    std::string err;
    std::string wav;
};

// Runs `program` in real time and sends `sig` once OUT.WAV holds `bytes` (a guard of 20 s
// against a hang, not a measurement).
inline SignalledRun RunAndSignal(const std::string& folder, const std::string& program,
                                 std::vector<std::string> args,
                                 std::map<std::string, std::string> env, uint32_t bytes, int sig) {
    SignalledRun run;
    env["PCSIM_SPEED"] = "realtime";
    env["PCSIM_SCREEN"] = folder + "/screen.txt";
    env.emplace("PCSIM_SB", "sb16,out=null");
    const std::string binary = BinPath(program);
    const std::string errPath = folder + "/err.txt";
    // Everything the child needs is made before the fork: runs may go side by side in threads.
    if (const char* path = std::getenv("PATH"))
        env.emplace("PATH", path);
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv{const_cast<char*>(binary.c_str())};
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_RDWR);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(err, 2);
        setsid();
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    const std::string out = folder + "/OUT.WAV";
    for (int i = 0; i < 2000; ++i) {
        struct stat st {};
        if (stat(out.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(bytes))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, sig);
    waitpid(pid, &run.status, 0);
    run.screen = ReadFile(folder + "/screen.txt");
    run.err = ReadFile(errPath);
    run.wav = FileExists(out) ? ReadFile(out) : "";
    return run;
}

} // namespace toolkit_test
