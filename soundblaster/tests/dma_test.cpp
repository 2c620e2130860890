#include "soundblaster/tests/sb_fixture.h"

using namespace sb_test;
using dos::FarPtr;
using Lines = std::vector<std::string>;

namespace {

using DmaTest = SbTest;

TEST_F(DmaTest, StartOnChannel5) {
    start();
    PortTrace trace(*m);
    DmaStart(5, FarPtr{0x2000, 0x0000}, 16384, DmaAutoInitPlayback);
    EXPECT_EQ(trace.lines(), (Lines{"outb 00D4 05", "outb 00D6 59", "outb 00D8 00", "outb 00C4 00",
                                    "outb 00C4 00", "outb 008B 02", "outb 00D8 00", "outb 00C6 FF",
                                    "outb 00C6 1F", "outb 00D4 01"}));
}

TEST_F(DmaTest, StartOnChannel1) {
    start();
    PortTrace trace(*m);
    DmaStart(1, FarPtr{0x1234, 0x0010}, 4096, 0x48);
    EXPECT_EQ(trace.lines(), (Lines{"outb 000A 05", "outb 000B 49", "outb 000C 00", "outb 0002 50",
                                    "outb 0002 23", "outb 0083 01", "outb 000C 00", "outb 0003 FF",
                                    "outb 0003 0F", "outb 000A 01"}));
}

TEST_F(DmaTest, StartAddressPageAndCount) {
    const struct {
        int16_t channel;
        FarPtr buffer;
        uint16_t length;
        const char *address, *page, *count;
    } cases[] = {
        // A 16-bit transfer in an odd 64 KiB page: page bit 0 cleared, A16 in the address.
        {5, {0x3000, 0x0000}, 16384, "00 80", "008B 02", "FF 1F"},
        {6, {0x1FFF, 0x0011}, 2, "00 00", "0089 02", "00 00"},  // offset halved into the word
        {5, {0x2000, 0x0000}, 0, "00 00", "008B 02", "00 00"},  // a length of 0 stays 0
        {13, {0x2000, 0x0000}, 4, "00 00", "008B 02", "01 00"}, // channel taken modulo 8
        {-1, {0x9000, 0x0000}, 4, "00 80", "008A 08", "01 00"}, // NotGiven: channel 7
        {3, {0x1000, 0x8000}, 1, "00 80", "0082 01", "00 00"},
    };
    for (const auto& c : cases) {
        start();
        PortTrace trace(*m);
        DmaStart(c.channel, c.buffer, c.length, 0x58);
        Lines l = trace.lines();
        ASSERT_EQ(l.size(), 10u);
        EXPECT_EQ(l[3].substr(10) + " " + l[4].substr(10), c.address) << c.channel;
        EXPECT_EQ(l[5].substr(5), c.page) << c.channel;
        EXPECT_EQ(l[7].substr(10) + " " + l[8].substr(10), c.count) << c.channel;
    }
}

TEST(DmaPageRoom, Table) {
    const struct {
        FarPtr p;
        uint16_t size, room;
    } cases[] = {
        {{0x1FFF, 0x0000}, 16384, 16},   {{0x2000, 0x0000}, 16384, 16384},
        {{0x1F80, 0x0000}, 16384, 2048}, {{0x1C00, 0x0000}, 16384, 16384},
        {{0x1000, 0xFFFF}, 100, 1},      {{0x0000, 0x0000}, 65535, 65535},
        {{0xF000, 0xFFFF}, 65535, 1},    {{0x1F3B, 0x0000}, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DmaPageRoom(c.p, c.size), c.room) << std::hex << c.p.segment << ":" << c.p.offset;
}

// Blocks taken straight from DOS to shape the arena; the first free block lies at 0x1F3B.
uint16_t Take(uint16_t paragraphs) {
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(dos::DosAllocate(paragraphs, segment, largest), 0) << paragraphs;
    return segment;
}

uint16_t Largest() {
    uint16_t segment = 0, largest = 0;
    EXPECT_NE(dos::DosAllocate(0xFFFF, segment, largest), 0);
    return largest;
}

TEST_F(DmaTest, AllocHoldsTheCrossingBlockUntilTheNextGrant) {
    start();
    Take(0x1F80 - 0x1F3B - 1); // DOS grants 0x1F80 first
    FarPtr ring = DmaAlloc(16384);
    // Freed before the second request, the block at 0x1F80 would have come back.
    EXPECT_EQ(ring.segment, 0x1F80 + 1025 + 1);
    EXPECT_EQ(ring.offset, 0);
    EXPECT_EQ(DmaPageRoom(ring, 16384), 16384);
    EXPECT_EQ(NewDmaBlock, ring.segment);
    EXPECT_EQ(HeldDmaBlock, 0xFFFF);
    EXPECT_EQ(Take(1025), 0x1F80) << "the crossing block was given back";
    DmaFree(ring);
    EXPECT_EQ(Take(1025), ring.segment) << "DmaFree gave the ring back";
}

TEST_F(DmaTest, AllocDefaultArenaSkipsTheFirstBlock) {
    start();
    FarPtr ring = DmaAlloc(16384);
    EXPECT_EQ(ring.segment, 0x1F3B + 1025 + 1) << "0x1F3B:0000 crosses 0x20000";
    EXPECT_EQ(DmaPageRoom(ring, 16384), 16384);
}

// Two holes that both cross a boundary: held one at a time, they would be granted in turn
// for ever; DmaAlloc holds both and finds the room beyond them.
TEST_F(DmaTest, AllocGetsPastTwoCrossingHoles) {
    start();
    Take(0x1F80 - 0x1F3B - 1);
    uint16_t hole1 = Take(1025);
    Take(0x2F80 - (hole1 + 1025 + 1) - 1);
    uint16_t hole2 = Take(1025);
    ASSERT_EQ(hole2, 0x2F80);
    Take(1);
    dos::DosFree(hole1);
    dos::DosFree(hole2);
    FarPtr ring = DmaAlloc(16384);
    EXPECT_EQ(ring.segment, hole2 + 1025 + 1 + 1 + 1);
    EXPECT_EQ(DmaPageRoom(ring, 16384), 16384);
    EXPECT_EQ(Take(1025), hole1);
    EXPECT_EQ(Take(1025), hole2);
}

TEST_F(DmaTest, AllocRefusedGivesEveryBlockBack) {
    const struct {
        const char* what;
        bool holeFree; // the only free room, which crosses 0x20000
    } cases[] = {{"no room at all", false}, {"only a crossing place", true}};
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        start();
        Take(0x1F80 - 0x1F3B - 1);
        uint16_t hole = Take(1025);
        Take(Largest());
        dos::DosFree(hole);
        if (!c.holeFree)
            Take(1025);
        uint16_t before = Largest();
        FarPtr ring = DmaAlloc(16384);
        EXPECT_TRUE(IsNil(ring)) << c.what;
        EXPECT_EQ(Largest(), before) << c.what << ": nothing kept";
        EXPECT_EQ(HeldDmaBlock, 0xFFFF) << c.what;
    }
}

} // namespace
