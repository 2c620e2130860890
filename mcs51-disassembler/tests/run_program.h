// Runs a built program in a folder of its own: answers on standard input, the machine in
// fast mode, the final screen caught through PCSIM_SCREEN. A bounded run takes standard input
// from a device or a pipe and kills a program that does not end.
#pragma once

#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mcs51::testing {

inline std::string ProgramPath(const std::string& name) {
    return std::string(TOOLKIT_BIN_DIR) + "/" + name;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct RunResult {
    int exitCode = -1;
    std::string screen; // the final screen, LF line ends
    std::string standardError;
};

using toolkit_test::TempFolder;

// The shared runner of the toolkit's program tests: its own session (no terminal), a clean
// environment, fast mode, no stream and no Sound Blaster.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& answers, const TempFolder& folder,
                            std::map<std::string, std::string> env = {}) {
    env.emplace("PCSIM_SB", "none");
    env.emplace("PCSIM_SPDIF", "none");
    toolkit_test::RunResult r = toolkit_test::RunProgram(
        {std::filesystem::path(program).filename().string(), args, env, answers, folder.path()});
    return {r.exitCode, r.screen, r.err};
}

// Bytes on a pipe: `head`, then `fill` repeated for as long as anyone reads, when `endless`.
class PipedInput {
  public:
    PipedInput(const std::string& head, bool endless, char fill = 'A') {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        writer_ = fork();
        if (writer_ < 0)
            throw std::runtime_error("fork failed");
        if (writer_ == 0) {
            close(ends[0]);
            bool open = WriteAll(ends[1], head);
            const std::string block(4096, fill);
            while (open && endless)
                open = WriteAll(ends[1], block);
            _exit(0);
        }
        close(ends[1]);
        readEnd_ = ends[0];
    }
    ~PipedInput() {
        close(readEnd_);
        kill(writer_, SIGKILL);
        waitpid(writer_, nullptr, 0);
    }
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;
    int fd() const { return readEnd_; }

  private:
    static bool WriteAll(int fd, const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    pid_t writer_ = -1;
    int readEnd_ = -1;
};

struct BoundedRunResult : RunResult {
    bool finished = false; // false: still running at the limit, and killed
};

// As RunProgram, with standard input open on `input` (a device such as /dev/zero, or a pipe)
// and a limit: a program still running after `limitSeconds` is killed, so a program that
// waits for ever fails its test instead of holding up the test run.
inline BoundedRunResult RunWithInput(const std::string& program,
                                     const std::vector<std::string>& args, int input,
                                     const TempFolder& folder, int limitSeconds = 60) {
    TempFolder io;
    const std::string screenPath = io / "screen", errPath = io / "stderr";
    std::vector<std::string> envText = {"PCSIM_SB=none", "PCSIM_SPDIF=none", "PCSIM_SPEED=fast",
                                        "PCSIM_SCREEN=" + screenPath};
    if (const char* path = std::getenv("PATH"))
        envText.push_back(std::string("PATH=") + path);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid(); // no controlling terminal
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = open("/dev/null", O_WRONLY);
        dup2(input, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(folder.path().c_str()) != 0)
            _exit(126);
        std::vector<char*> argv, envp;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    BoundedRunResult r;
    int status = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.finished = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.screen = ReadWholeFile(screenPath);
    r.standardError = ReadWholeFile(errPath);
    return r;
}

// Lines of a text with the given line end; the last line end is required.
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find(end, at);
        if (next == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

} // namespace mcs51::testing
