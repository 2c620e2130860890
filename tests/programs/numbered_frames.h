// A stereo source whose every frame tells its number, and the check that a recording's banks
// are whole banks of it: for the recorders' overrun accounting.
#pragma once

#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace toolkit_test {

constexpr size_t NumberedBankBytes = 30720;
constexpr size_t NumberedBankFrames = NumberedBankBytes / 4;

// Frame n: left = the low 16 bits of n, right = the left word inverted with the upper bits of
// n in its high byte; a frame read from a right word on, or one put together from two
// frames, does not decode.
inline std::vector<int16_t> NumberedStereo(size_t frames) {
    std::vector<int16_t> s;
    s.reserve(frames * 2);
    for (uint32_t n = 0; n < frames; ++n) {
        uint16_t left = static_cast<uint16_t>(n);
        s.push_back(static_cast<int16_t>(left));
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(~left ^ ((n >> 16) << 8))));
    }
    return s;
}

// The frame number of the frame at byte `at`, or -1 when the two words are no frame.
inline int64_t FrameNumber(const std::string& bytes, size_t at) {
    uint16_t left = Le16(bytes, at), right = Le16(bytes, at + 2);
    uint16_t high = static_cast<uint16_t>(~left ^ right);
    if (high & 0xFF)
        return -1;
    return static_cast<int64_t>(high >> 8) << 16 | left;
}

// The recording's banks from byte `dataStart` of its first bank on, checked: each bank holds
// consecutive frames of the source, each bank starts a whole number of banks after the one
// before it. Returns the banks missing between them, or -1 after a failure.
inline int64_t MissingBanks(const std::string& file, size_t dataStart) {
    if (file.size() % NumberedBankBytes != 0 || file.empty()) {
        ADD_FAILURE() << "not whole banks: " << file.size() << " bytes";
        return -1;
    }
    int64_t missing = 0, previousStart = 0;
    for (size_t bank = 0; bank < file.size() / NumberedBankBytes; ++bank) {
        size_t first = bank == 0 ? dataStart : 0;
        size_t base = bank * NumberedBankBytes;
        // The frame that would stand at the bank's start (the header's place in the first).
        int64_t start = FrameNumber(file, base + first) - static_cast<int64_t>(first / 4);
        for (size_t at = first; at < NumberedBankBytes; at += 4) {
            if (FrameNumber(file, base + at) != start + static_cast<int64_t>(at / 4)) {
                ADD_FAILURE() << "bank " << bank << " has a foreign frame at byte " << at;
                return -1;
            }
        }
        if (bank > 0) {
            int64_t step = start - previousStart;
            if (step <= 0 || step % NumberedBankFrames != 0) {
                ADD_FAILURE() << "bank " << bank << " starts " << step
                              << " frames after the one before";
                return -1;
            }
            missing += step / static_cast<int64_t>(NumberedBankFrames) - 1;
        }
        previousStart = start;
    }
    return missing;
}

// The banks the screen says were lost, over all its overrun lines.
inline int64_t ReportedLostBanks(const std::string& screen) {
    static const std::regex line("Overrun: ([0-9]+) bank\\(s\\) lost, the disk is too slow");
    int64_t lost = 0;
    for (std::sregex_iterator i(screen.begin(), screen.end(), line), end; i != end; ++i)
        lost += std::stoll((*i)[1]);
    return lost;
}

struct DiskSpeedCase {
    const char* speed; // bytes a second
    bool slower;       // than the stream's 176400: banks are lost
    bool faster;       // nothing is lost; as fast as the stream, the loop's own time may lose some
};

// At 44100 frames a second, a bank lasts 174.1 ms: the disk takes it in 307.2, 174.1, 170.7 and
// 122.9 ms. 3.4 ms to spare at 170.7 are lost when a key poll after each write waits for the
// next device event; twenty seconds show it.
inline const std::vector<DiskSpeedCase>& DiskSpeedCases() {
    static const std::vector<DiskSpeedCase> cases = {
        {"100000", true, false},
        {"176400", false, false},
        {"180000", false, true},
        {"250000", false, true},
    };
    return cases;
}

} // namespace toolkit_test
