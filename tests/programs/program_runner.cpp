#include "tests/programs/program_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolkit_test {

std::string BinPath(const std::string& program) {
    return std::string(TOOLKIT_BIN_DIR) + "/" + program;
}

std::map<std::string, double> ReadStats(const std::string& path) {
    std::map<std::string, double> stats;
    std::ifstream in(path);
    std::string name;
    double value = 0;
    while (in >> name >> value)
        stats[name] = value;
    return stats;
}

RunResult RunProgram(const RunSpec& spec) {
    TempFolder io;
    std::string inPath = io / "stdin", outPath = io / "stdout", errPath = io / "stderr",
                screenPath = io / "screen";
    WriteFile(inPath, spec.input);

    std::map<std::string, std::string> env = spec.env;
    env.emplace("PCSIM_SPEED", "fast");
    env.emplace("PCSIM_SB", "sb16,out=null"); // no host sound in tests
    env.emplace("PCSIM_SCREEN", screenPath);
    if (const char* path = std::getenv("PATH"))
        env.emplace("PATH", path);
    std::vector<std::string> envText;
    for (auto& [k, v] : env)
        envText.push_back(k + "=" + v);

    std::string program = BinPath(spec.program);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), spec.args.begin(), spec.args.end());

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid(); // no controlling terminal
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!spec.folder.empty() && chdir(spec.folder.c_str()) != 0)
            _exit(126);
        if (spec.fileSizeLimit != 0) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = spec.fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv, envp;
        for (auto& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    if (spec.env.count("PCSIM_SCREEN") == 0)
        r.screen = ReadFile(screenPath);
    return r;
}

namespace {
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
} // namespace

std::string WavBytes(int rate, int channels, const std::vector<int16_t>& samples,
                     int bitsPerSample) {
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * (bitsPerSample / 8));
    std::string s = "RIFF";
    Put32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    Put32(s, 16);
    Put16(s, 1);
    Put16(s, static_cast<uint16_t>(channels));
    Put32(s, static_cast<uint32_t>(rate));
    Put32(s, static_cast<uint32_t>(rate * channels * bitsPerSample / 8));
    Put16(s, static_cast<uint16_t>(channels * bitsPerSample / 8));
    Put16(s, static_cast<uint16_t>(bitsPerSample));
    s += "data";
    Put32(s, dataBytes);
    for (int16_t v : samples) {
        if (bitsPerSample == 8)
            s.push_back(static_cast<char>(v));
        else
            Put16(s, static_cast<uint16_t>(v));
    }
    return s;
}

std::vector<int16_t> CountingStereo(size_t frames, int first) {
    std::vector<int16_t> s;
    s.reserve(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
        uint32_t k = static_cast<uint32_t>(first) + static_cast<uint32_t>(n);
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(2 * k)));
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(~(2 * k))));
    }
    return s;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
    return v;
}

uint16_t Le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1))
                                                                      << 8);
}

} // namespace toolkit_test
