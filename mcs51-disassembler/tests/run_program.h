// Runs a built program as a child in a folder of its own: answers on standard input, the
// machine in fast mode, the final screen caught through PCSIM_SCREEN.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// A fresh folder for one test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mcs51-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& answers, const TempFolder& folder) {
    std::filesystem::path run = folder.path() / ".run";
    std::filesystem::create_directories(run);
    WriteWholeFile(run / "stdin", answers);
    std::string screenPath = (run / "screen").string();
    std::filesystem::remove(screenPath);
    pid_t child = fork();
    if (child == 0) {
        int in = open((run / "stdin").c_str(), O_RDONLY);
        int out = open((run / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((run / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(folder.path().c_str()) != 0)
            _exit(126);
        setenv("PCSIM_SPEED", "fast", 1);
        setenv("PCSIM_SCREEN", screenPath.c_str(), 1);
        setenv("PCSIM_SB", "none", 1);
        setenv("PCSIM_SPDIF", "none", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.screen = ReadWholeFile(screenPath);
    result.standardError = ReadWholeFile(run / "stderr");
    return result;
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
