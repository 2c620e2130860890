/*
 * Checks the DOS memory arena, a chain of blocks in simulated memory, each with a 16-byte control
 * record in the paragraph before it. The first tests work on an arena over bare memory: they
 * allocate and release blocks, overwrite records, and compare results and raw bytes. The last two
 * go through a session and the DOS calls a program would make. Sizes and segments count 16-byte
 * paragraphs, and a result of 0 means success.
 */
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <algorithm>
#include <vector>

using namespace pcsim;
using toolkit_test::MakeSession;

namespace {

// ---------------------------------------------------------------- DOS memory

TEST(DosArena, FirstFitSplitsAndMerges) {
    PhysicalMemory mem;
    DosArena arena(mem, 0x1000, 0x0100, 0x2000);
    uint16_t a, b, c, largest;
    ASSERT_EQ(arena.allocate(0x100, a, largest), 0);
    ASSERT_EQ(arena.allocate(0x200, b, largest), 0);
    ASSERT_EQ(arena.allocate(0x100, c, largest), 0);
    // The program's record is at 0x1000 and its 0x100 paragraphs end at 0x1100; the next record
    // takes 0x1101, so the block starts at 0x1102.
    EXPECT_EQ(a, 0x1102); // just above the program's own block
    EXPECT_EQ(b, a + 0x101);
    EXPECT_EQ(c, b + 0x201);
    ASSERT_EQ(arena.release(b), 0);
    uint16_t d;
    ASSERT_EQ(arena.allocate(0x80, d, largest), 0);
    EXPECT_EQ(d, b) << "first fit takes the low part of the freed block";
    ASSERT_EQ(arena.release(a), 0);
    ASSERT_EQ(arena.release(d), 0); // merges with a and the rest of b's block
    // The 0x100 and 0x200 paragraphs of a and b plus the record between them make 0x301, so 0x300
    // fits here only if every piece has merged.
    uint16_t e;
    ASSERT_EQ(arena.allocate(0x300, e, largest), 0);
    EXPECT_EQ(e, a);
    // Error 9 is for a segment that starts no block, error 8 for too little memory.
    EXPECT_EQ(arena.release(0x1234), 9);
    uint16_t f;
    EXPECT_EQ(arena.allocate(0xF000, f, largest), 8);
    // The free rest begins where c ends, at 0x1504, and loses one paragraph to its own record:
    // 0x2000 - 0x1504 - 1 = 0xAFB.
    EXPECT_EQ(largest, 0x2000 - (c + 0x100) - 1);
}

// An arena of three program blocks and the free rest, whose control records a case
// overwrites as a stray write would.
class TrashedArenaTest : public ::testing::Test {
  protected:
    static constexpr uint16_t First = 0x1000, End = 0x2000;
    void SetUp() override {
        uint16_t largest;
        for (uint16_t& s : segment)
            ASSERT_EQ(arena.allocate(0x100, s, largest), 0);
        ASSERT_EQ(arena.release(segment[1]), 0); // a free block between two used ones
    }
    uint32_t header(uint16_t seg) const { return PhysicalMemory::linear(seg - 1, 0); }
    // Raw copy of every control record in chain order, for comparing the chain before and after an
    // operation.
    std::vector<uint8_t> headers() const {
        std::vector<uint8_t> bytes;
        for (const DosArena::Block& b : arena.blocks())
            for (uint32_t i = 0; i < 16; ++i)
                bytes.push_back(mem.byte(PhysicalMemory::linear(b.mcb, 0) + i));
        return bytes;
    }

    // Must stay declared before arena, whose initializer takes it: members are built in order of
    // declaration.
    PhysicalMemory mem;
    DosArena arena{mem, First, 0x0100, End};
    uint16_t segment[3] = {};
};

TEST_F(TrashedArenaTest, OverwrittenControlBlockIsErrorSeven) {
    struct Case {
        const char* what;
        int block;       // 0..2: the header before segment[block]; 3: the free rest
        uint32_t offset; // in the header
        std::vector<uint8_t> bytes;
    };
    // Offset 3 is the size word, low byte first. The last case turns 0x100 into 0x180, so the next
    // record would be looked for in the middle of the free block.
    const Case cases[] = {
        {"type byte of a used block", 0, 0, {'X'}},
        {"type byte of the free block", 1, 0, {0}},
        {"last block marked middle", 3, 0, {'M'}},
        {"middle block marked last", 2, 0, {'Z'}},
        {"size runs past the end", 3, 3, {0xFF, 0x0F}},
        {"size stops short of the end", 3, 3, {0x10, 0x00}},
        {"size of a used block grown over the free one", 0, 3, {0x80, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhysicalMemory saved = mem;
        // The paragraph right behind the last used block is itself the record of the free rest, so
        // unlike header() this takes no step back.
        const uint16_t rest = static_cast<uint16_t>(segment[2] + 0x100);
        const uint32_t at =
            (c.block == 3 ? PhysicalMemory::linear(rest, 0) : header(segment[c.block])) + c.offset;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            mem.setByte(at + static_cast<uint32_t>(i), c.bytes[i]);
        // Taken after the damage, so the comparison below shows that the refused calls wrote
        // nothing at all.
        PhysicalMemory trashed = mem;
        uint16_t got = 0, largest = 0xFFFF;
        EXPECT_EQ(arena.allocate(0x10, got, largest), DosArena::ArenaTrashed);
        EXPECT_EQ(got, 0) << "no block granted";
        // Releases on either side of the damage must fail, even for a block whose own record is
        // intact: the whole chain is checked first.
        EXPECT_EQ(arena.release(segment[0]), DosArena::ArenaTrashed);
        EXPECT_EQ(arena.release(segment[2]), DosArena::ArenaTrashed);
        std::vector<DosArena::Block> list;
        EXPECT_EQ(arena.walk(list), DosArena::ArenaTrashed);
        EXPECT_LT(arena.blocks().size(), 5u);
        EXPECT_TRUE(std::equal(trashed.at(0, PhysicalMemory::Size),
                               trashed.at(0, PhysicalMemory::Size) + PhysicalMemory::Size,
                               mem.at(0, PhysicalMemory::Size)))
            << "a broken chain is left as it is";
        // Restoring the bytes is enough to make the arena work again for the next case. Five
        // blocks are the program's, the three of the fixture and the free rest.
        mem = saved;
        EXPECT_EQ(arena.walk(list), 0);
        EXPECT_EQ(list.size(), 5u);
    }
}

TEST_F(TrashedArenaTest, IntactChainStillWorks) {
    const std::vector<uint8_t> before = headers();
    uint16_t got, largest;
    ASSERT_EQ(arena.allocate(0x100, got, largest), 0);
    // The request matches the freed middle block exactly, so nothing is split and releasing it
    // brings back the same record bytes.
    EXPECT_EQ(got, segment[1]);
    ASSERT_EQ(arena.release(got), 0);
    EXPECT_EQ(headers(), before);
}

// A program that writes over the control record in front of its block: DOS refuses the
// next call, and the program's check of it reports error 7.
TEST(DosArena, MachineArenaTrashedByTheProgram) {
    auto session = MakeSession();
    int code = session->run([] {
        uint16_t seg, largest;
        if (dos::DosAllocate(16, seg, largest) != 0)
            return;
        // One paragraph below the block lies its record; all 16 bytes go, the type byte included.
        std::fill_n(dos::HostPointer({static_cast<uint16_t>(seg - 1), 0}, 16), 16, uint8_t{0xAA});
        if (int result = dos::DosFree(seg))
            dos::RaiseRunTimeError(result, "DOS memory");
    });
    EXPECT_EQ(code, dos::DosArenaTrashed);
    EXPECT_EQ(session->dos().screen.text(),
              "Run-time error 7: memory control blocks destroyed (DOS memory)\n");
}

TEST(DosArena, MachineArenaPlacesARingAcrossAPage) {
    auto session = MakeSession();
    uint16_t seg, largest;
    ASSERT_EQ(dos::DosAllocate(1024, seg, largest), 0); // 16 KiB
    uint32_t first = dos::Linear({seg, 0}), last = first + 16383;
    // The top bits number the 64 KiB pages. They differ for the first and last byte, so the block
    // crosses a boundary, and the host pointer must still cover all 16384 bytes.
    EXPECT_NE(first >> 16, last >> 16);
    EXPECT_NE(dos::HostPointer({seg, 0}, 16384), nullptr);
    EXPECT_EQ(dos::DosFree(seg), 0);
}

} // namespace
