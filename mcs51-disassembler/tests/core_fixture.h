// A core without the platform: the image buffer on the host heap, listing lines and progress
// values caught in vectors.
#pragma once

#include "mcs51-disassembler/mcs51.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcs51::testing {

inline std::vector<std::string> CaughtLines;
inline std::vector<uint32_t> CaughtReading;
inline std::vector<uint32_t> CaughtDisassemble;

inline void CatchLine(std::string_view line) {
    CaughtLines.emplace_back(line);
}
inline void CatchReading(uint32_t address) {
    CaughtReading.push_back(address & 0xFFFF);
}
inline void CatchDisassemble(uint32_t address) {
    CaughtDisassemble.push_back(address & 0xFFFF);
}

// The two builds' buffers, as the programs have them.
inline constexpr BuildRecord VortaLike = {"VORTA", 3, nullptr, 0xFFFFFFFF};
inline constexpr BuildRecord QuentarLike = {"QUENTAR", 1, nullptr, 0xFFFF};

class CoreFixture : public ::testing::Test {
  protected:
    void SetUp() override { UseTestBuild(VortaLike); }

    // Fills the buffer with a canary so a byte not written by the code under test shows.
    void UseTestBuild(const BuildRecord& build) {
        storage.assign(build.BufferBlockCount, std::vector<uint8_t>(BufferBlockSize, 0xCC));
        uint8_t* blocks[MaxBufferBlocks] = {};
        for (uint32_t i = 0; i < build.BufferBlockCount; ++i)
            blocks[i] = storage[i].data();
        UseBuild(build, blocks);
        ShowAddresses = ShowBytes = ShowComments = ShowProgress = true;
        ListingLine = CatchLine;
        BlockAction = ListBlock;
        ShowReadingAddress = CatchReading;
        ShowDisassembleAddress = CatchDisassemble;
        CaughtLines.clear();
        CaughtReading.clear();
        CaughtDisassemble.clear();
    }

    void PutBlock(uint32_t address, const std::vector<uint8_t>& bytes) {
        CurrentAddress = address;
        ByteCount = 0;
        for (uint8_t b : bytes)
            SetImageByte(++ByteCount, b);
    }

    std::vector<std::string> ListBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        PutBlock(address, bytes);
        CaughtLines.clear();
        ListBlock();
        return CaughtLines;
    }

    std::vector<std::vector<uint8_t>> storage;
};

} // namespace mcs51::testing
