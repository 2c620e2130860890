// Runs a built program in a folder of its own: answers on standard input, the machine in
// fast mode, the final screen caught through PCSIM_SCREEN.
#pragma once

#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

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

// The shared runner of the toolkit's program tests: its own session (no terminal), a clean
// environment, fast mode, no stream and no Sound Blaster.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& answers, const TempFolder& folder) {
    toolkit_test::RunResult r =
        toolkit_test::RunProgram({std::filesystem::path(program).filename().string(),
                                  args,
                                  {{"PCSIM_SB", "none"}, {"PCSIM_SPDIF", "none"}},
                                  answers,
                                  folder.path().string()});
    return {r.exitCode, r.screen, r.err};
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
