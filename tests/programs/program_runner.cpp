/*
 * Starts a program as a child process with its standard streams tied to scratch files, waits for
 * it to end, and only then reads those files into the result. Settings from the caller go into the
 * child's environment first, so the defaults added afterwards fill gaps and replace nothing. The
 * remaining helpers make and decode test data: WAV bytes and words are little-endian whatever the
 * host's byte order.
 */
#include "tests/programs/program_runner.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace toolkit_test {

std::string BinPath(const std::string& program) {
    return std::string(TOOLKIT_BIN_DIR) + "/" + program;
}

std::string ScreenLine(const std::string& line) {
    constexpr size_t Columns = 80;
    std::string rows;
    for (size_t at = 0; at < line.size(); at += Columns)
        rows += line.substr(at, Columns) + "\n";
    // An 80-character line gives its row and an empty one, 81 characters give two rows and no
    // empty one. An empty line skips the loop and gets its single row here.
    if (line.empty() || line.size() % Columns == 0)
        rows += "\n";
    return rows;
}

std::map<std::string, double> ReadStats(const std::string& path) {
    std::map<std::string, double> stats;
    std::ifstream in(path);
    std::string name;
    double value = 0;
    // Reading stops at the first pair whose value is no number; a file that does not open gives an
    // empty map, and a repeated name keeps its last value.
    while (in >> name >> value)
        stats[name] = value;
    return stats;
}

RunResult RunProgram(const RunSpec& spec) {
    TempFolder io;
    std::string inPath = io / "stdin", outPath = io / "stdout", errPath = io / "stderr",
                screenPath = io / "screen";
    WriteFile(inPath, spec.input);

    ChildSpec child;
    child.argv = {BinPath(spec.program)};
    child.argv.insert(child.argv.end(), spec.args.begin(), spec.args.end());
    child.env = spec.env;
    child.inheritEnv = false;
    child.folder = spec.folder;
    child.input = inPath;
    child.output = outPath;
    child.errors = errPath;
    child.fileSizeLimit = spec.fileSizeLimit;
    // emplace leaves a key that is already there alone, so a PCSIM_SPEED, PCSIM_SB or PCSIM_SCREEN
    // in spec.env wins.
    child.env.emplace("PCSIM_SPEED", "fast");
    child.env.emplace("PCSIM_SB", "sb16,out=null"); // no host sound in tests
    child.env.emplace("PCSIM_SCREEN", screenPath);
    if (const char* path = std::getenv("PATH"))
        child.env.emplace("PATH", path);
    ChildProcess process(child);
    if (process.pid() < 0)
        throw std::runtime_error("fork failed");
    const int status = process.wait();
    RunResult r;
    // A child ended by a signal gives 128 plus its number, as shells do: signal 9 becomes 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    // With a PCSIM_SCREEN of the caller's own, the child was never told screenPath, so the screen
    // text stays empty.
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
    // The RIFF size leaves out its own 8-byte head: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's head make 36.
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
        // An 8-bit sample is the low byte of the value, not scaled down from 16 bits.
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
        // Unsigned arithmetic lets the numbers wrap without overflow. Frame 1 is 2 and -3; the
        // words repeat after 32768 frames, when 2k has passed 65536.
        uint32_t k = static_cast<uint32_t>(first) + static_cast<uint32_t>(n);
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(2 * k)));
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(~(2 * k))));
    }
    return s;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down, shifting each one up; at() throws std::out_of_range when
    // fewer than four bytes are left.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
    return v;
}

uint16_t Le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1))
                                                                      << 8);
}

} // namespace toolkit_test
