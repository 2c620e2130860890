// Speed of the disassembler's core alone: decoding and formatting a random image into
// listing lines that are counted, not written. Instruction lines go in runs into a 64 KiB
// buffer, as into the program's text file. Run by hand:
//   cmake --build build --target mcs51_core_bench && build/bin/mcs51_core_bench [bytes]
#include "mcs51-disassembler/mcs51.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

uint64_t LineBytes = 0;
uint64_t Lines = 0;

void CountLine(std::string_view line) {
    LineBytes += line.size() + 2;
    ++Lines;
}

constexpr size_t RoomSize = 65536;
char Room[RoomSize + mcs51::ListingLineRoom];
size_t RoomUsed = 0;

char* RunRoom(char*& limit) {
    limit = Room + RoomSize;
    return Room + RoomUsed;
}

// A full buffer starts again at its beginning, as a flushed one.
void CountRun(char* end, uint32_t lines) {
    size_t used = static_cast<size_t>(end - Room);
    LineBytes += used - RoomUsed;
    Lines += lines;
    RoomUsed = used >= RoomSize ? 0 : used;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t size = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 1u << 20;
    std::vector<uint8_t> image(size);
    std::mt19937 random(8051);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random());

    static uint8_t blocks[mcs51::MaxBufferBlocks][mcs51::BufferBlockSize];
    uint8_t* pointers[mcs51::MaxBufferBlocks] = {blocks[0], blocks[1], blocks[2]};
    const mcs51::BuildRecord build = {"VORTA", 3, nullptr, 0xFFFFFFFF};
    mcs51::UseBuild(build, pointers);
    mcs51::ListingLine = CountLine;
    mcs51::ListingRoom = RunRoom;
    mcs51::ListingLinesEnd = CountRun;
    mcs51::BlockAction = mcs51::ListBlock;

    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        LineBytes = Lines = RoomUsed = 0;
        auto start = std::chrono::steady_clock::now();
        mcs51::WriteListingHeader();
        mcs51::BeginBinaryInput();
        for (uint32_t at = 0; at < size; at += mcs51::BufferBlockSize)
            mcs51::TakeBinaryBytes(image.data() + at, std::min(mcs51::BufferBlockSize, size - at));
        mcs51::EndBinaryInput();
        mcs51::WriteListingEnd();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf(
        "core: %u input bytes, %llu lines, %llu listing bytes: %.2f ms, %.1f MB/s of input, "
        "%.0f ns a line\n",
        size, static_cast<unsigned long long>(Lines), static_cast<unsigned long long>(LineBytes),
        best * 1e3, size / best / 1e6, best * 1e9 / static_cast<double>(Lines));
}
