// A realtime RECMEAS at a terminal, stopped by a signal in the middle of its recording: the
// file keeps the banks on disk as a valid WAV file, and the terminal is left as it was.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace toolkit_test;

// What one run hands to the checks. A default-made object, with finished false, comes back when no
// pseudo-terminal can be opened, and finished also stays false when the program outlives its time,
// so test it before trusting the other fields. The status is a raw wait status, to be taken apart
// with the W macros.
struct TerminalRun {
    std::string output;
    int status = -1;
    bool finished = false;
    termios before{};
    termios after{};
};

// Reads what the program shows until `done` says so or `limit` passes (a guard against a
// hang, not a measurement).
template <typename Done>
bool ReadUntil(int master, std::string& output, Done done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(output)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{master, POLLIN, 0};
        // Waiting at most 100 ms at a time brings the loop back to the deadline even while the
        // program shows nothing.
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return done(output);
        }
    }
    return true;
}

// Runs in a thread of its own, so it makes no test assertions and hands everything back in the
// result. The slave side stays open here until the end, which lets the settings be read after the
// program has gone.
TerminalRun RecordAndSignal(const std::string& folder, int sig) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    tcgetattr(slave, &run.before);
    fcntl(master, F_SETFD, FD_CLOEXEC); // the program has the slave side only
    const char* path = std::getenv("PATH");
    ChildSpec spec;
    spec.argv = {BinPath("recmeas"), "R:TONE.WAV"};
    spec.env = {{"PCSIM_SPEED", "realtime"},
                {"PCSIM_DRIVE_R", "rec"},
                {"PCSIM_SPDIF", "tone:44100"},
                {"PATH", path ? path : "/usr/bin:/bin"}};
    spec.inheritEnv = false;
    spec.folder = folder;
    spec.terminal = slave;
    ChildProcess program(spec);
    // The inner lambda keeps only the pointer, so the text must outlive it, as a string literal
    // does.
    auto has = [](const char* text) {
        return [text](const std::string& out) { return out.find(text) != std::string::npos; };
    };
    bool started = ReadUntil(master, run.output, has("Press any key to start recording"),
                             std::chrono::seconds(30));
    if (started && write(master, " ", 1) == 1) {
        // 61440 is two times 30720, so the signal comes with two banks counted, and the test's
        // lower bound on the file size is the same number.
        ReadUntil(master, run.output, has("     61440"), std::chrono::seconds(30));
        program.signal(sig);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The condition is never true, so this just keeps reading for a short while. Without it a
        // program with much to say could block on a full terminal buffer and never end.
        ReadUntil(
            master, run.output, [](const std::string&) { return false; },
            std::chrono::milliseconds(50));
        if (!program.running()) {
            run.finished = true;
            break;
        }
    }
    run.status = program.stop(SIGKILL);
    tcgetattr(slave, &run.after);
    close(master);
    close(slave);
    return run;
}

TEST(StopSignal, RecordingStoppedBySignalKeepsAValidFileAndTheTerminal) {
    // The two signals' runs go side by side, each in real time.
    const int signals[] = {SIGTERM, SIGINT};
    // Declared before the futures and so destroyed after them: a future from std::async waits for
    // its thread when destroyed, so the folders outlast both runs even if an assertion returns
    // early.
    TempFolder folders[2];
    std::future<TerminalRun> runs[2];
    for (int i = 0; i < 2; ++i) {
        std::filesystem::create_directory(folders[i] / "rec");
        runs[i] = std::async(std::launch::async, RecordAndSignal, folders[i].path(), signals[i]);
    }
    for (int i = 0; i < 2; ++i) {
        const int sig = signals[i];
        const TempFolder& folder = folders[i];
        TerminalRun run = runs[i].get();
        ASSERT_TRUE(run.finished) << "signal " << sig << ", still running; it showed:\n"
                                  << run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal instead of its exit";
        // The shell's convention for an end by signal, here as a normal exit code: 143 for SIGTERM
        // (15), 130 for SIGINT (2).
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + sig);
        EXPECT_NE(run.output.find("Recording ended early: "), std::string::npos) << run.output;

        std::string wav = ReadFile(folder / "rec/TONE.WAV");
        ASSERT_GE(wav.size(), 61440u) << run.output;
        // The 44 header bytes count within the first bank, so the whole file is a multiple. A file
        // of 61440 bytes must hold 61432 at offset 4 and 61396 at offset 40.
        EXPECT_EQ(wav.size() % 30720, 0u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        EXPECT_EQ(Le32(wav, 24), 44100u);

        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag) << "the terminal was left changed";
        EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
        EXPECT_EQ(run.after.c_cc[VMIN], run.before.c_cc[VMIN]);
        EXPECT_EQ(run.after.c_cc[VTIME], run.before.c_cc[VTIME]);
    }
}

} // namespace
