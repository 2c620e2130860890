// How the input is cut into blocks: hex digit values, record sequences, short lines, a
// buffer that fills up, and the reading addresses on the screen.
#include "mcs51-disassembler/tests/core_fixture.h"

#include <cstring>
#include <memory>

namespace mcs51::testing {
namespace {

// The defaulted comparison covers address and bytes, which lets whole vectors of blocks be
// compared at once.
struct Block {
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool operator==(const Block&) const = default;
};

// Global because BlockAction is a plain function with no place for context. Blocks pile up here
// until a test clears them.
std::vector<Block> CaughtBlocks;

// Stands in for the lister and copies the current block out of the shared image. Places in the
// image count from 1, so the loop runs up to and including ByteCount; an empty block yields no
// bytes.
void CatchBlock() {
    Block b{CurrentAddress & 0xFFFF, {}};
    for (uint32_t i = 1; i <= ByteCount; ++i)
        b.bytes.push_back(ImageByteAt(i));
    CaughtBlocks.push_back(b);
}

// Lets the test framework print a block when a comparison fails. The bytes are converted to int
// because a uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& out, const Block& b) {
    out << "{" << std::hex << b.address << ":";
    for (uint8_t v : b.bytes)
        out << " " << int(v);
    return out << "}";
}

// BlockAction is replaced after the base SetUp has run. Tests that switch builds with UseTestBuild
// install CatchBlock again afterwards.
class BlocksTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        BlockAction = CatchBlock;
        CaughtBlocks.clear();
    }

    // Reads lines as the hex reader does: stops after a record whose type is not 0.
    std::vector<Block> ReadHex(const std::vector<std::string>& lines) {
        // Has to leave LastRecordType at 0: the sequence before usually ended with type 1, and the
        // loop would otherwise stop before its first line.
        BeginHexInput();
        for (const std::string& line : lines) {
            if (LastRecordType != 0)
                break;
            EXPECT_TRUE(TakeHexRecord(line)) << line;
        }
        // Lists a block that is still pending when the lines run out without an end record.
        EndHexInput();
        return CaughtBlocks;
    }

    // Feeds the bytes in pieces of chunk size, the last one shorter: 10000 bytes in pieces of 777
    // make 12 full pieces and one of 676. The chunk must be above 0 or the loop would not advance.
    // Empty input skips the loop but still begins and ends the reading.
    std::vector<Block> ReadBinary(const std::vector<uint8_t>& bytes, uint32_t chunk = 4096) {
        BeginBinaryInput();
        for (size_t at = 0; at < bytes.size(); at += chunk)
            TakeBinaryBytes(bytes.data() + at,
                            static_cast<uint32_t>(std::min<size_t>(chunk, bytes.size() - at)));
        EndBinaryInput();
        return CaughtBlocks;
    }
};

// Values wrap after FF, so long runs repeat every 256 bytes.
std::vector<uint8_t> Count(uint8_t first, size_t n) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The value is 16 times the high digit plus the low one, cut to eight bits, with -1 for a bad
// digit. "G1" gives -16 + 1 = -15, which is F1; "1" and a blank give 16 - 1 = 0F.
TEST(HexPairValue, DigitsAndEverythingElse) {
    const std::tuple<char, char, int> cases[] = {
        {'0', '0', 0x00}, {'3', 'F', 0x3F}, {'F', 'F', 0xFF},
        {'A', '5', 0xA5}, {'0', 'a', 0xFF}, // a lowercase letter counts as -1: 0 - 1
        {'a', '0', 0xF0},                   // -16 + 0
        {'a', 'a', 0xEF},                   // -16 - 1
        {'G', '1', 0xF1}, {'1', ' ', 0x0F}, {'\0', '\0', 0xEF},
    };
    for (auto [high, low, value] : cases)
        EXPECT_EQ(HexPairValue(high, low), value) << high << low;
}

struct HexCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Block> blocks;
};

TEST_F(BlocksTest, HexRecordSequences) {
    // After the colon come two digits of count, four of address and two of type, then the data.
    // ":0400000000010203F6" puts 00 01 02 03 at 0000, and the trailing F6 is not stored. A record
    // joins the block when its address is the block's start plus its length, so 0010 follows 16
    // bytes at 0000 while 0100 after four bytes does not. Several lines carry no checksum or a
    // wrong one and are still expected to be accepted.
    const HexCase cases[] = {
        {"following records form one block",
         {":10000000000102030405060708090A0B0C0D0E0F78",
          ":10001000101112131415161718191A1B1C1D1E1F68", ":00000001FF"},
         {{0x0000, Count(0x00, 32)}}},
        {"a gap opens a new block",
         {":0400000000010203F6", ":04010000AABBCCDDAA", ":00000001FF"},
         {{0x0000, {0x00, 0x01, 0x02, 0x03}}, {0x0100, {0xAA, 0xBB, 0xCC, 0xDD}}}},
        {"an overlap opens a new block",
         {":0400000000010203F6", ":0200020055660", ":00000001FF"},
         {{0x0000, {0x00, 0x01, 0x02, 0x03}}, {0x0002, {0x55, 0x66}}}},
        {"a step backwards opens a new block",
         {":020100001122CA", ":020000003344", ":00010201FF"},
         {{0x0100, {0x11, 0x22}}, {0x0000, {0x33, 0x44}}}},
        {"records of different lengths still join",
         {":01000000AA", ":03000100BBCCDD", ":020004000011", ":00000001FF"},
         {{0x0000, {0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x11}}}},
        {"an end record alone is an empty block at its address", {":00ABCD01FF"}, {{0xABCD, {}}}},
        {"the end record closes the block wherever it points",
         {":0210000012345C", ":00000001FF"},
         {{0x1000, {0x12, 0x34}}}},
        {"lowercase digits give wrong values, not an error",
         {":020000000aa0", ":00000001FF"},
         {{0x0000, {0xFF, 0xF0}}}},
        {"nothing after the end record is read",
         {":0100000011", ":00000001FF", ":0100050022"},
         {{0x0000, {0x11}}}},
        {"without an end record the pending block is still listed",
         {":0100000011", ":0100010022"},
         {{0x0000, {0x11, 0x22}}}},
        {"a record of another type is stored like data and ends the input",
         {":0100000011", ":020001040000", ":0100030033"},
         {{0x0000, {0x11, 0x00, 0x00}}}},
        {"a record that ends at FFFF is followed like any other",
         {":0FFFF000000102030405060708090A0B0C0D0E", ":01FFFF00EE", ":00000001FF"},
         {{0xFFF0, Join(Count(0x00, 15), {0xEE})}}},
        {"a first record at FFFF", {":01FFFF0077", ":00000001FF"}, {{0xFFFF, {0x77}}}},
        {"in 32-bit counts a block does not run on past FFFF",
         {":02FFFE00AABB", ":020000001122", ":00000001FF"},
         {{0xFFFE, {0xAA, 0xBB}}, {0x0000, {0x11, 0x22}}}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadHex returns all that has been caught so far, so blocks of the previous case must go
        // first.
        CaughtBlocks.clear();
        EXPECT_EQ(ReadHex(c.lines), c.blocks);
    }
}

// In this build the address after FFFF wraps to 0000: FFFE plus two bytes meets the second
// record's address, and the two join. The default build sees 10000 there and opens a new block.
TEST_F(BlocksTest, QuentarBlockRunsOnPastFFFF) {
    UseTestBuild(QuentarLike);
    BlockAction = CatchBlock;
    std::vector<Block> expected = {{0xFFFE, {0xAA, 0xBB, 0x11, 0x22}}};
    EXPECT_EQ(ReadHex({":02FFFE00AABB", ":020000001122", ":00000001FF"}), expected);
}

TEST_F(BlocksTest, ShortLinesReadNothingPastTheirEnd) {
    struct ShortCase {
        const char* line;
        Block block;
        int type;
    };
    // For a bare ":" the count, address and type all come out as EF digits, which gives 239 bytes
    // of EF at EFEF. In ":0300100011A" the second data pair is "A" with its partner missing: 160 -
    // 1 = 159, or 9F.
    const ShortCase cases[] = {
        // Missing characters count like bad digits: a missing pair is EF.
        {":", {0xEFEF, std::vector<uint8_t>(0xEF, 0xEF)}, 0xEF},
        {":00", {0xEFEF, {}}, 0xEF},
        {":000010", {0x0010, {}}, 0xEF},
        {":0300100011", {0x0010, {0x11, 0xEF, 0xEF}}, 0},
        {":0300100011A", {0x0010, {0x11, 0x9F, 0xEF}}, 0},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.line);
        CaughtBlocks.clear();
        BeginHexInput();
        // The line is copied into storage of its exact size so a read past it would show
        // under the address sanitizer.
        std::unique_ptr<char[]> exact(new char[std::strlen(c.line)]);
        std::memcpy(exact.get(), c.line, std::strlen(c.line));
        // The copy has no closing zero, so the explicit length is the only thing that marks its
        // end.
        ASSERT_TRUE(TakeHexRecord(std::string_view(exact.get(), std::strlen(c.line))));
        EXPECT_EQ(LastRecordType, c.type);
        EndHexInput();
        ASSERT_EQ(CaughtBlocks.size(), 1u);
        EXPECT_EQ(CaughtBlocks[0], c.block);
    }
}

// The colon must be the very first character; even one leading blank makes the line refused.
TEST_F(BlocksTest, LineWithoutColonIsRefused) {
    BeginHexInput();
    EXPECT_FALSE(TakeHexRecord("0100000011"));
    EXPECT_FALSE(TakeHexRecord(" :0100000011"));
    EXPECT_FALSE(TakeHexRecord(""));
    EXPECT_TRUE(CaughtBlocks.empty());
}

// Unlike an empty binary image, hex input without records lists nothing at all.
TEST_F(BlocksTest, NoRecordsNoBlock) {
    EXPECT_TRUE(ReadHex({}).empty());
}

TEST_F(BlocksTest, BinaryImageIsOneBlockAtZero) {
    EXPECT_EQ(ReadBinary({}), (std::vector<Block>{{0x0000, {}}}));
    CaughtBlocks.clear();
    std::vector<uint8_t> image = Count(0x40, 10000);
    // The odd chunk size shows that the borders between reads leave no trace in the block.
    EXPECT_EQ(ReadBinary(image, 777), (std::vector<Block>{{0x0000, image}}));
}

// A block that would outgrow the buffer is listed when the buffer is full, and the bytes
// after it form the next block: nothing is dropped, nothing written past the buffer.
TEST_F(BlocksTest, FullBufferIsListedAndReadingGoesOn) {
    struct OverflowCase {
        const BuildRecord* build;
        uint32_t capacity;
    };
    // The image is twice the capacity plus 5 bytes, so two full blocks and one of five are due.
    // For both builds the second block starts at 7FFD and the third at FFFA: 98301 and 196602
    // leave the same low 16 bits as 32765 and 65530.
    for (OverflowCase c : {OverflowCase{&VortaLike, 98301}, OverflowCase{&QuentarLike, 32765}}) {
        SCOPED_TRACE(c.build->ProgramName);
        UseTestBuild(*c.build);
        BlockAction = CatchBlock;
        CaughtBlocks.clear();
        EXPECT_EQ(ImageCapacity(), c.capacity);
        std::vector<uint8_t> image = Count(0x01, 2 * c.capacity + 5);
        // One piece of 32768 bytes is larger than the 32765 that QuentarLike holds, so a single
        // call has to cut a block in the middle of its data.
        std::vector<Block> blocks = ReadBinary(image, 32768);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[0].bytes.size(), c.capacity);
        EXPECT_EQ(blocks[1].address, c.capacity & 0xFFFF);
        EXPECT_EQ(blocks[1].bytes.size(), c.capacity);
        EXPECT_EQ(blocks[2].address, (2 * c.capacity) & 0xFFFF);
        // Joining the blocks again shows that no byte was lost, doubled or moved at the cuts.
        std::vector<uint8_t> all;
        for (const Block& b : blocks)
            all.insert(all.end(), b.bytes.begin(), b.bytes.end());
        EXPECT_EQ(all, image);
        // The two padding places behind a full buffer are left for the lister.
        EXPECT_EQ(ImageByteAt(c.capacity + 1), 0xCC);
        EXPECT_EQ(ImageByteAt(c.capacity + 2), 0xCC);
    }
}

TEST_F(BlocksTest, FullBufferFromHexRecords) {
    UseTestBuild(QuentarLike);
    BlockAction = CatchBlock;
    std::vector<std::string> lines;
    // Makes 2048 records of 16 bytes, 32768 in all and three more than fit. The cut falls inside
    // the last record at 7FF0: 13 of its bytes complete the first block and three start the next
    // at 7FFD.
    for (uint32_t address = 0; address < 0x8000; address += 0x10) {
        char line[64];
        std::snprintf(line, sizeof line, ":10%04X00", address);
        std::string text = line;
        for (int k = 0; k < 16; ++k)
            text += "5A";
        lines.push_back(text + "00");
    }
    lines.push_back(":00000001FF");
    std::vector<Block> blocks = ReadHex(lines);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].address, 0x0000u);
    EXPECT_EQ(blocks[0].bytes.size(), 32765u);
    EXPECT_EQ(blocks[1].address, 32765u);
    EXPECT_EQ(blocks[1].bytes.size(), 0x8000u - 32765u);
}

TEST_F(BlocksTest, ReadingAddresses) {
    ReadHex({":10000000000102030405060708090A0B0C0D0E0F78", ":0400100011223344", ":02100000AABB",
             ":00000001FF"});
    // Only a record that continues the block shows its last address; the end record at 0000
    // does not continue the block at 1000.
    std::vector<uint32_t> expected = {0x000F, 0x0013};
    EXPECT_EQ(CaughtReading, expected);
    CaughtReading.clear();
    ReadHex({":00000001FF"});
    // A record at 0000 without bytes has its last address one before its start, and 0000 - 1 is
    // shown as FFFF.
    EXPECT_EQ(CaughtReading, std::vector<uint32_t>{0xFFFF});
    CaughtReading.clear();
    ReadBinary(Count(0, 10000), 4096);
    // One address for each piece read, that of its last byte; the third piece holds the remaining
    // 1808 bytes.
    EXPECT_EQ(CaughtReading, (std::vector<uint32_t>{4095, 8191, 9999}));
    CaughtReading.clear();
    // With progress off, neither reader may report an address.
    ShowProgress = false;
    ReadBinary(Count(0, 100));
    ReadHex({":0100000011", ":00000001FF"});
    EXPECT_TRUE(CaughtReading.empty());
}

} // namespace
} // namespace mcs51::testing
