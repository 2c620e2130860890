// Runs a built program of the toolkit as a user would, on a configured simulated PC, and
// gives back what it left: exit code, output, the final screen.
#pragma once

#include "platform/tests/scratch.h"
#include "tests/programs/child_process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolkit_test {

struct RunSpec {
    std::string program; // name in the build's bin folder, e.g. "rawtest"
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // PCSIM_SPEED=fast unless given
    std::string input;                      // standard input
    std::string folder;                     // working folder (drive C)
    uint64_t fileSizeLimit = 0;             // bytes, as `ulimit -f` sets it; 0 for none
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string screen; // the PCSIM_SCREEN text
};

// The child runs in its own session, so it has no terminal: keys come from PCSIM_KEYS only.
RunResult RunProgram(const RunSpec& spec);

std::string BinPath(const std::string& program);

// One console line (without its line end) as the 80-column screen shows it: a row for every
// 80 characters, and an empty row after a line that fills its last row (the cursor wrapped).
std::string ScreenLine(const std::string& line);

// The figures of a PCSIM_STATS file by name.
std::map<std::string, double> ReadStats(const std::string& path);

// A canonical 16-bit PCM WAV file of interleaved samples.
std::string WavBytes(int rate, int channels, const std::vector<int16_t>& samples,
                     int bitsPerSample = 16);
// Interleaved stereo test samples in which every word differs from its neighbours and the two
// channels are told apart: left = 2n, right = -2n-1 (wrapping), frame n from `first`.
std::vector<int16_t> CountingStereo(size_t frames, int first = 0);

uint32_t Le32(const std::string& bytes, size_t at);
uint16_t Le16(const std::string& bytes, size_t at);

} // namespace toolkit_test
