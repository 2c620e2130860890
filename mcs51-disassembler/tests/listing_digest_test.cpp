// Large listings pinned to fixed digests: a 1 MiB pseudo-random image under six option sets
// in VORTA, the same image in QUENTAR (more, smaller blocks), and an Intel hex file with gaps
// and steps back. Any change of the listing text, however small, changes a digest.
//
// To regenerate after an intended change of the listing: run
//   build/bin/mcs51_program_tests --gtest_filter='ListingDigest.*'
// and take the "actual" digests from the failures.
#include "mcs51-disassembler/tests/run_program.h"
#include "tests/programs/digest.h"

namespace mcs51::testing {
namespace {

// xorshift64: the same bytes on every machine.
std::string PseudoRandomBytes(size_t count, uint64_t seed) {
    std::string bytes(count, '\0');
    uint64_t state = seed;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 32);
    }
    return bytes;
}

// Records of 1 to 32 bytes; now and then a gap, an overlap or a step back, and a record of
// a type other than data at the end.
std::string HexFileText() {
    const std::string data = PseudoRandomBytes(40000, 7);
    std::string text;
    uint32_t address = 0;
    size_t at = 0;
    int record = 0;
    while (at < data.size()) {
        size_t length = 1 + (static_cast<unsigned char>(data[at]) % 32);
        length = std::min(length, data.size() - at);
        char line[80];
        int n = std::snprintf(line, sizeof line, ":%02zX%04X00", length, address & 0xFFFF);
        std::string hex(line, static_cast<size_t>(n));
        for (size_t i = 0; i < length; ++i) {
            std::snprintf(line, sizeof line, "%02X", static_cast<unsigned char>(data[at + i]));
            hex += line;
        }
        text += hex + "FF\r\n";
        at += length;
        address += static_cast<uint32_t>(length);
        switch (++record % 97) {
        case 13:
            address += 5;
            break; // gap
        case 41:
            address -= 3;
            break; // overlap
        case 77:
            address -= 300;
            break; // step back
        default:
            break;
        }
    }
    return text + ":00000001FF\r\n";
}

struct DigestCase {
    const char* program;
    const char* input;
    const char* options;
    const char* digest;
};

const DigestCase Cases[] = {
    {"vorta", "R1M.BIN", "-s", "6d36672e02fc3fe6"},
    {"vorta", "R1M.BIN", "-sa", "16da5dcce4d84aba"},
    {"vorta", "R1M.BIN", "-sb", "ca10ba7bdc6430e5"},
    {"vorta", "R1M.BIN", "-sc", "667f166c36dd84c2"},
    {"vorta", "R1M.BIN", "-sabc", "0f154b64ad160c9f"},
    {"vorta", "R1M.BIN", "-sbc", "0929cb4c93a3bd77"},
    {"quentar", "R1M.BIN", "-sb", "9f4a0c4be738d990"},
    {"vorta", "CODE.HEX", "-i", "07106d3fbd1d0e31"},
    {"quentar", "CODE.HEX", "-isc", "5788da2b41e91da8"},
};

TEST(ListingDigest, LargeListingsStayByteForByte) {
    TempFolder dir;
    WriteWholeFile(dir / "R1M.BIN", PseudoRandomBytes(1 << 20, 0x9E3779B97F4A7C15ull));
    WriteWholeFile(dir / "CODE.HEX", HexFileText());
    for (const DigestCase& c : Cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.input + " " + c.options);
        std::filesystem::remove(dir / "OUT.51");
        RunResult r = RunProgram(ProgramPath(c.program), {c.input, "OUT.51", c.options}, "", dir);
        ASSERT_EQ(r.exitCode, 0) << r.standardError;
        const std::string listing = ReadWholeFile(dir / "OUT.51");
        ASSERT_GT(listing.size(), 100000u);
        size_t blocks = 0;
        for (size_t at = listing.find(".ORG"); at != std::string::npos;
             at = listing.find(".ORG", at + 1))
            ++blocks;
        EXPECT_GE(blocks, 11u); // every image and the hex file list in many blocks
        EXPECT_EQ(toolkit_test::DigestText(listing), c.digest);
    }
}

// Lines go out 64 KiB and the line that passes them at a time; on a full disk the write that
// does not fit fails whole, so the file keeps the writes before it: the listing's first
// bytes up to a line end.
TEST(ListingDigest, FullDiskKeepsTheWholeWritesBeforeIt) {
    TempFolder dir;
    WriteWholeFile(dir / "R1M.BIN", PseudoRandomBytes(1 << 20, 0x9E3779B97F4A7C15ull));
    for (const char* program : {"vorta", "quentar"}) {
        SCOPED_TRACE(program);
        std::filesystem::remove(dir / "ALL.51");
        std::filesystem::remove(dir / "PART.51");
        RunResult all = RunProgram(ProgramPath(program), {"R1M.BIN", "ALL.51", "-s"}, "", dir);
        ASSERT_EQ(all.exitCode, 0);
        const std::string listing = ReadWholeFile(dir / "ALL.51");
        size_t firstWrite = listing.find("\r\n", 65534) + 2;
        ASSERT_LT(firstWrite, 100000u);
        RunResult part = RunProgram(ProgramPath(program), {"R1M.BIN", "PART.51", "-s"}, "", dir,
                                    {{"PCSIM_DISKFULL", "100000"}});
        EXPECT_EQ(part.exitCode, 101);
        EXPECT_NE(part.screen.find("Run-time error 101: disk write error (PART.51)\n"),
                  std::string::npos)
            << part.screen;
        EXPECT_EQ(ReadWholeFile(dir / "PART.51"), listing.substr(0, firstWrite));
    }
}

} // namespace
} // namespace mcs51::testing
