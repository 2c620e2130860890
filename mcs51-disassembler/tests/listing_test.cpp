// Listing lines: the header, blocks under the four display options, the progress values.
#include "mcs51-disassembler/tests/core_fixture.h"

namespace mcs51::testing {
namespace {

using ListingTest = CoreFixture;

// The label and the code bytes take the first 24 columns, so a line that shows neither starts its
// mnemonic behind this many blanks.
const std::string Indent(24, ' ');

// Pads the symbol to column 24. It must not be longer than that: 24 minus the size is unsigned and
// would wrap to a huge count.
std::string Equ(const std::string& symbol, const char* value) {
    return symbol + std::string(24 - symbol.size(), ' ') + ".EQU    $" + value;
}

// The indices follow from the counts: three opening lines, a heading, 29 registers at 4 to 32, an
// empty line, a heading, 15 registers of 8 bits at 35 to 154 and a last empty line make 156.
TEST_F(ListingTest, HeaderIs156LinesWithBothSymbolSections) {
    WriteListingHeader();
    const std::vector<std::string>& h = CaughtLines;
    ASSERT_EQ(h.size(), 156u);
    EXPECT_EQ(h[0], "; Disassembler  Intel MCS-51");
    EXPECT_EQ(h[1].substr(0, 1), ";");
    EXPECT_EQ(h[2], "");
    EXPECT_EQ(h[3], ";Special function registers");
    EXPECT_EQ(h[4], Equ("P0", "80"));
    EXPECT_EQ(h[5], Equ("SP", "81"));
    EXPECT_EQ(h[8], Equ("PCON", "87"));
    EXPECT_EQ(h[32], Equ("P5", "F8"));
    EXPECT_EQ(h[33], "");
    EXPECT_EQ(h[34], ";Bit addressable registers");
    EXPECT_EQ(h[35], Equ("P0.0", "80"));
    EXPECT_EQ(h[42], Equ("P0.7", "87"));
    EXPECT_EQ(h[43], Equ("TCON.0", "88"));
    EXPECT_EQ(h[154], Equ("P5.7", "FF"));
    EXPECT_EQ(h[155], "");
    // 0xC0 has no register: T2CON.0 follows IP.7 directly.
    auto ip7 = std::find(h.begin(), h.end(), Equ("IP.7", "BF"));
    // The next check reads the element behind ip7, so a missing IP.7 has to end the test here.
    ASSERT_NE(ip7, h.end());
    EXPECT_EQ(*(ip7 + 1), Equ("T2CON.0", "C8"));
    EXPECT_NE(std::find(h.begin(), h.end(), Equ("ACC.7", "E7")), h.end());
    EXPECT_NE(std::find(h.begin(), h.end(), Equ("RCAP2H", "CB")), h.end());
    for (const std::string& line : h) {
        EXPECT_EQ(line.find("ILLEGAL"), std::string::npos);
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
}

// Three instructions of 3, 3 and 2 bytes; with the empty line and .ORG they list as five lines.
// The SJMP jumps to itself: 0006 + 2 - 2, as 0xFE is -2.
const std::vector<uint8_t> FiveLineBlock = {0x02, 0x00, 0x03, 0x75, 0x81, 0x2F, 0x80, 0xFE};

// The comment field shows printable codes as characters and the others as dots: 75 81 2F gives
// "u./".
TEST_F(ListingTest, BlockWithAllFlags) {
    std::vector<std::string> expected = {
        "",
        Indent + ".ORG    $0000",
        "L0000   02 00 03        LJMP    L0003           ;...",
        "L0003   75 81 2F        MOV     SP,#$2F         ;u./",
        "L0006   80 FE           SJMP    L0006           ;..",
    };
    EXPECT_EQ(ListBytes(0x0000, FiveLineBlock), expected);
}

struct OptionCase {
    bool addresses, bytes, comments;
    std::vector<std::string> lines;
};

// A field that is switched off keeps its columns, so the mnemonic stays at column 24. Without
// comments the operand field is still padded, and the lines end in blanks at column 48. Jump
// targets keep their labels when the addresses are off.
TEST_F(ListingTest, OptionsAbc) {
    const OptionCase cases[] = {
        {false,
         true,
         true,
         {"        02 00 03        LJMP    L0003           ;...",
          "        75 81 2F        MOV     SP,#$2F         ;u./",
          "        80 FE           SJMP    L0006           ;.."}},
        {true,
         false,
         true,
         {"L0000                   LJMP    L0003           ;...",
          "L0003                   MOV     SP,#$2F         ;u./",
          "L0006                   SJMP    L0006           ;.."}},
        {true,
         true,
         false,
         {"L0000   02 00 03        LJMP    L0003           ",
          "L0003   75 81 2F        MOV     SP,#$2F         ",
          "L0006   80 FE           SJMP    L0006           "}},
        {true,
         false,
         false,
         {"L0000                   LJMP    L0003           ",
          "L0003                   MOV     SP,#$2F         ",
          "L0006                   SJMP    L0006           "}},
        {false,
         false,
         false,
         {"                        LJMP    L0003           ",
          "                        MOV     SP,#$2F         ",
          "                        SJMP    L0006           "}},
    };
    for (const OptionCase& c : cases) {
        ShowAddresses = c.addresses;
        ShowBytes = c.bytes;
        ShowComments = c.comments;
        std::vector<std::string> lines = ListBytes(0x0000, FiveLineBlock);
        // Guards the index and the begin() + 2 below.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[1], Indent + ".ORG    $0000");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines);
    }
}

// With no instruction to decode there is no progress value either.
TEST_F(ListingTest, EmptyBlockIsItsOrgLineAlone) {
    std::vector<std::string> expected = {"", Indent + ".ORG    $ABCD"};
    EXPECT_EQ(ListBytes(0xABCD, {}), expected);
    EXPECT_TRUE(CaughtDisassemble.empty());
}

TEST_F(ListingTest, LastInstructionReachesIntoTheZeroPadding) {
    // The canary bytes of the fixture lie behind the block until ListBlock clears two of them.
    std::vector<std::string> lines = ListBytes(0x0100, {0x00, 0x12});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "L0100   00              NOP                     ;.");
    EXPECT_EQ(lines[3], "L0101   12 00 00        LCALL   L0000           ;...");
    // Image bytes count from 1: the block is at 1 and 2, the cleared operand bytes of the LCALL at
    // 3 and 4, and 5 still has the canary.
    EXPECT_EQ(ImageByteAt(3), 0);
    EXPECT_EQ(ImageByteAt(4), 0);
    EXPECT_EQ(ImageByteAt(5), 0xCC);
}

// 0x1FFFF prints as FFFF, and the next address, 0x20000, as 0000.
TEST_F(ListingTest, AddressesPastFFFFArePrintedModulo65536) {
    std::vector<std::string> lines = ListBytes(0x1FFFF, {0x00, 0x00});
    EXPECT_EQ(lines[1], Indent + ".ORG    $FFFF");
    EXPECT_EQ(lines[2].substr(0, 5), "LFFFF");
    EXPECT_EQ(lines[3].substr(0, 5), "L0000");
}

TEST_F(ListingTest, ProgressEndsOnTheLastInstructionOfTheBlock) {
    std::vector<uint8_t> bytes(1000, 0x00); // 1000 NOPs
    // It starts at offset 1000 and takes its operand from the padding. The last progress value has
    // to be this start, 0x07E8, not the block's end.
    bytes.push_back(0x02);                  // and an LJMP cut off at the end
    ListBytes(0x0400, bytes);
    ASSERT_FALSE(CaughtDisassemble.empty());
    EXPECT_EQ(CaughtDisassemble.front(), 0x0400u);
    EXPECT_EQ(CaughtDisassemble.back(), 0x0400u + 1000);
    // Values may be skipped, but they have to rise strictly.
    for (size_t i = 1; i < CaughtDisassemble.size(); ++i)
        EXPECT_LT(CaughtDisassemble[i - 1], CaughtDisassemble[i]);
    // Drops the values of the first listing, so that the check below sees the second one alone.
    CaughtDisassemble.clear();
    ShowProgress = false;
    ListBytes(0x0400, bytes);
    EXPECT_TRUE(CaughtDisassemble.empty());
}

TEST_F(ListingTest, EndLines) {
    WriteListingEnd();
    std::vector<std::string> expected = {"", Indent + ".END"};
    EXPECT_EQ(CaughtLines, expected);
}

} // namespace
} // namespace mcs51::testing
