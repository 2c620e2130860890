// Bad input for the core: random bytes as a binary image and random text as an Intel hex
// file, through block gathering, decoding and listing, with every line checked. The image
// buffer is made of separately allocated blocks of their exact size, so the address
// sanitizer sees any access outside them. Without libFuzzer, a plain loop over random inputs
// (see main below).
/* With clang and libFuzzer (MCS51_LIBFUZZER defined), from the source root, in bash (the
   core's sources are the mcs51_core library's; tests/docs/commands_test.sh runs this):
     clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DMCS51_LIBFUZZER -I. \
         mcs51-disassembler/tests/fuzz_core.cpp \
         mcs51-disassembler/{tables,forms,image,listing,lines}.cpp -o mcs51_libfuzzer
     ./mcs51_libfuzzer -max_len=120000 -max_total_time=600
*/
#include "mcs51-disassembler/mcs51.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace mcs51;

uint64_t BytesListed = 0;

[[noreturn]] void Fail(const char* what, std::string_view line) {
    std::fprintf(stderr, "fuzz: %s: \"%.*s\"\n", what, static_cast<int>(line.size()), line.data());
    std::abort();
}

void CheckLine(std::string_view line) {
    if (line.size() > 2 * 24 + FieldText::Capacity)
        Fail("line too long", line);
    for (char c : line)
        if (c == '\r' || c == '\n')
            Fail("line end inside a line", line);
    bool instruction = line.size() >= 48 && line.substr(24, 1) != ".";
    if (instruction && line.substr(24, 24).find_first_not_of(' ') != 0)
        Fail("operand field does not start in column 25", line);
}

// Instruction lines in runs, into a room of its exact size from the heap as the program's
// text file gives it: a write past the room shows at once under the address sanitizer.
struct RunRoom {
    std::unique_ptr<char[]> room;
    size_t limit = 0;
    size_t pos = 0;
};
RunRoom Runs;

char* RoomForRun(char*& limit) {
    limit = Runs.room.get() + Runs.limit;
    return Runs.room.get() + Runs.pos;
}

void CheckRun(char* end, uint32_t lines) {
    std::string_view run(Runs.room.get() + Runs.pos,
                         static_cast<size_t>(end - Runs.room.get()) - Runs.pos);
    uint32_t count = 0;
    while (!run.empty()) {
        size_t lineEnd = run.find("\r\n");
        if (lineEnd == std::string_view::npos)
            Fail("run without its line end", run);
        CheckLine(run.substr(0, lineEnd));
        run.remove_prefix(lineEnd + 2);
        ++count;
    }
    if (count != lines)
        Fail("run with another count of lines", {});
    Runs.pos = end >= Runs.room.get() + Runs.limit ? 0 : static_cast<size_t>(end - Runs.room.get());
}

void CountAndList() {
    BytesListed += ByteCount;
    ListBlock();
}

struct Buffer {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// The core's own one-line room, for the other half.
char* (*const DefaultRoom)(char*&) = ListingRoom;
void (*const DefaultRunEnd)(char*, uint32_t) = ListingLinesEnd;

void FuzzOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    uint8_t mode = data[0];
    ++data;
    --size;
    static const BuildRecord vorta = {"VORTA", 3, nullptr, 0xFFFFFFFF};
    static const BuildRecord quentar = {"QUENTAR", 1, nullptr, 0xFFFF};
    const BuildRecord& build = mode & 1 ? quentar : vorta;
    Buffer buffer;
    uint8_t* pointers[MaxBufferBlocks] = {};
    for (uint32_t i = 0; i < build.BufferBlockCount; ++i) {
        buffer.blocks.emplace_back(new uint8_t[BufferBlockSize]);
        pointers[i] = buffer.blocks.back().get();
    }
    UseBuild(build, pointers);
    ShowAddresses = mode & 2;
    ShowBytes = mode & 4;
    ShowComments = mode & 8;
    ShowProgress = true;
    ListingLine = CheckLine;
    // Half the inputs list in runs into a room whose limit they choose.
    if (mode >> 5 & 1) {
        Runs.limit = 1 + (mode >> 5) * 611;
        Runs.room.reset(new char[Runs.limit + ListingLineRoom]);
        Runs.pos = 0;
        ListingRoom = RoomForRun;
        ListingLinesEnd = CheckRun;
    } else {
        ListingRoom = DefaultRoom;
        ListingLinesEnd = DefaultRunEnd;
    }
    BlockAction = CountAndList;
    ShowReadingAddress = nullptr;
    ShowDisassembleAddress = nullptr;
    BytesListed = 0;
    if (mode & 16) { // binary image, in chunks of a size the input chooses
        uint32_t chunk = 1 + (mode >> 5) * 997;
        BeginBinaryInput();
        for (size_t at = 0; at < size; at += chunk)
            TakeBinaryBytes(data + at, static_cast<uint32_t>(std::min<size_t>(chunk, size - at)));
        EndBinaryInput();
        if (BytesListed != size) {
            std::fprintf(stderr, "fuzz: %zu bytes in, %llu listed\n", size,
                         static_cast<unsigned long long>(BytesListed));
            std::abort();
        }
    } else { // hex text, one record a line, read as the program reads it
        std::string_view text(reinterpret_cast<const char*>(data), size);
        BeginHexInput();
        size_t at = 0;
        while (at < text.size() && LastRecordType == 0) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos)
                end = text.size();
            std::string line(text.substr(at, std::min<size_t>(end - at, 255)));
            at = end + 1;
            if (line.empty())
                continue;
            if (!TakeHexRecord(line))
                return; // "Incorrect header.": the program ends here
        }
        EndHexInput();
    }
}

} // namespace

#ifdef MCS51_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzOneInput(data, size);
    return 0;
}
#else
// Random inputs: binary images up to 200000 bytes, and hex-like text: lines that mostly
// start with ":" and hold mostly hex digits, so records of any fields and lengths come up.
//   mcs51_fuzz SECONDS [START]   or   mcs51_fuzz --runs N [START]
int main(int argc, char** argv) {
    bool byRuns = argc > 2 && std::string(argv[1]) == "--runs";
    double limit = argc > 1 + byRuns ? std::atof(argv[1 + byRuns]) : 10;
    std::mt19937_64 random(argc > 2 + byRuns ? std::strtoull(argv[2 + byRuns], nullptr, 0) : 51);
    const char alphabet[] = "0123456789ABCDEF0123456789ABCDEF0123456789abcdefG :\r";
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t runs = 0, bytes = 0;
    std::vector<uint8_t> input;
    while (byRuns ? runs < limit : elapsed() < limit) {
        uint8_t mode = static_cast<uint8_t>(random());
        input.assign(1, mode);
        if (mode & 16) {
            size_t size = random() % (runs % 16 == 0 ? 200000 : 4000);
            for (size_t i = 0; i < size; ++i)
                input.push_back(static_cast<uint8_t>(random()));
        } else {
            size_t lines = random() % 200;
            for (size_t n = 0; n < lines; ++n) {
                if (random() % 20 != 0)
                    input.push_back(':');
                size_t length = random() % (random() % 8 == 0 ? 300 : 50);
                for (size_t i = 0; i < length; ++i)
                    input.push_back(
                        random() % 100 == 0
                            ? static_cast<uint8_t>(random())
                            : static_cast<uint8_t>(alphabet[random() % (sizeof alphabet - 1)]));
                input.push_back('\n');
            }
        }
        FuzzOneInput(input.data(), input.size());
        ++runs;
        bytes += input.size();
    }
    std::printf("%llu inputs, %llu bytes in %.1f s: no failure\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(bytes),
                elapsed());
}
#endif
