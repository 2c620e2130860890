// The 8237 pair alone: register programming through its ports, and transfers.
#include "platform/machine/dma8237.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pcsim;

namespace {

// Programs a pair of DMA controllers through port writes, lets the channels fetch data from
// memory, and checks the units moved, the reason a transfer ended and the registers afterwards.
// The start helper sets up a channel in one fixed order of port accesses, with channels 0 to 3
// counting bytes and 4 to 7 counting words. Each transfer uses up the current address and count,
// so a second call without a new start continues from what the first one left.
class DmaTest : public ::testing::Test {
  protected:
    void out(uint16_t port, uint8_t v) { dma.write(port, v, Width::Byte); }
    uint8_t in(uint16_t port) { return static_cast<uint8_t>(dma.read(port, Width::Byte)); }
    // The library's DmaStart sequence (mask, mode, flip-flop, address, page, flip-flop,
    // count, unmask) for `channel`, linear address and length in bytes.
    void start(unsigned channel, uint32_t linear, uint32_t bytes, uint8_t mode) {
        // The three tables are indexed by channel, which must be below 8. The page ports follow no
        // regular order and cannot be computed from the channel number.
        static constexpr uint16_t Address[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
        static constexpr uint16_t Count[8] = {0x01, 0x03, 0x05, 0x07, 0xC2, 0xC6, 0xCA, 0xCE};
        static constexpr uint16_t Page[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
        const bool words = channel >= 4;
        const uint16_t mask = words ? 0xD4 : 0x0A, modeReg = words ? 0xD6 : 0x0B,
                       flip = words ? 0xD8 : 0x0C;
        // The count register holds the units less one: 4096 bytes give 4095, and 16384 bytes on a
        // word channel give 16383 >> 1 = 8191. A length of 0 is kept from wrapping around.
        uint32_t length = bytes ? bytes - 1 : 0;
        uint16_t address = static_cast<uint16_t>(linear);
        uint8_t page = static_cast<uint8_t>(linear >> 16);
        if (words) {
            // A word channel's address register counts words and leaves the lowest page bit
            // unused. For 0x3FFFE the register gets 0xFFFF and the page 0x02, which together mean
            // 0x20000 + 2 * 0xFFFF.
            address = static_cast<uint16_t>(linear >> 1);
            page &= 0xFE;
            length >>= 1;
        }
        // The 4 masks the channel, so that it cannot run on half-written registers; the last write
        // leaves it out and so releases the channel.
        out(mask, static_cast<uint8_t>((channel & 3) | 4));
        out(modeReg, static_cast<uint8_t>(mode | (channel & 3)));
        // The address goes through an 8-bit port in two halves, and clearing the flip-flop makes
        // the next write the low one.
        out(flip, 0);
        out(Address[channel], static_cast<uint8_t>(address));
        out(Address[channel], static_cast<uint8_t>(address >> 8));
        out(Page[channel], page);
        out(flip, 0);
        out(Count[channel], static_cast<uint8_t>(length));
        out(Count[channel], static_cast<uint8_t>(length >> 8));
        out(mask, static_cast<uint8_t>(channel & 3));
    }

    // Must stay ahead of the controller pair, which is constructed from it: members are
    // initialized in the order they are declared.
    PhysicalMemory memory;
    Dma8237Pair dma{memory};
};

TEST_F(DmaTest, ChannelsStartMaskedAndProgramThroughTheFlipFlop) {
    for (unsigned c = 0; c < 8; ++c)
        EXPECT_TRUE(dma.masked(c)) << c;
    start(5, 0x20000, 16384, 0x58);
    EXPECT_FALSE(dma.masked(5));
    EXPECT_EQ(dma.currentAddress(5), 0x20000u);
    EXPECT_EQ(dma.currentCount(5), 8191);
    start(1, 0x12350, 4096, 0x48);
    EXPECT_EQ(dma.currentAddress(1), 0x12350u);
    EXPECT_EQ(dma.currentCount(1), 4095);
    // The current address reads back low byte, then high byte.
    out(0x0C, 0);
    // 0x12350 is split into the address 0x2350, read here as 0x50 and 0x23, and the page 0x01,
    // read from its own port.
    EXPECT_EQ(in(0x02), 0x50);
    EXPECT_EQ(in(0x02), 0x23);
    EXPECT_EQ(in(0x83), 0x01);
    // Master clear masks the controller's channels; the other controller keeps its own.
    out(0x0D, 0);
    EXPECT_TRUE(dma.masked(1));
    EXPECT_FALSE(dma.masked(5));
}

TEST_F(DmaTest, PagePortsBelongToTheirChannels) {
    const uint16_t pages[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    for (unsigned c = 0; c < 8; ++c) {
        // Each channel gets a different page, so a swapped port would show. The values are even
        // because word channels ignore the lowest page bit; channel 3 gets 0x16 and must answer
        // 0x160000.
        out(pages[c], static_cast<uint8_t>(0x10 + 2 * c));
        EXPECT_EQ(dma.currentAddress(c), (0x10u + 2 * c) << 16) << c;
    }
    out(0x88, 0x55); // no channel's page
    EXPECT_EQ(in(0x88), 0x55);
    for (unsigned c = 0; c < 8; ++c)
        EXPECT_EQ(dma.currentAddress(c), (0x10u + 2 * c) << 16) << c;
}

TEST_F(DmaTest, WordChannelIgnoresPageBitZeroAndWrapsIn128K) {
    out(0x8B, 0x03); // odd page: bit 0 is not an address line on channels 5-7
    EXPECT_EQ(dma.currentAddress(5), 0x20000u);
    // Last word of the 128 KiB page, then the first.
    memory.setWord(0x3FFFE, 0x1111);
    memory.setWord(0x20000, 0x2222);
    // This word would arrive if the address carried on past the page instead of wrapping.
    memory.setWord(0x40000, 0x3333);
    start(5, 0x3FFFE, 4, 0x48);
    uint16_t w[2];
    const DmaTransfer t = dma.readMemory(5, w, 2);
    EXPECT_EQ(t.units, 2u);
    EXPECT_EQ(t.end, DmaEnd::TerminalCount);
    EXPECT_EQ(w[0], 0x1111);
    EXPECT_EQ(w[1], 0x2222);
}

TEST_F(DmaTest, ByteChannelWrapsIn64K) {
    memory.setByte(0x1FFFF, 0xAB);
    memory.setByte(0x10000, 0xCD);
    start(1, 0x1FFFF, 2, 0x48);
    // Each unit takes a 16-bit element even on a byte channel, and comparing the whole element
    // shows that the upper half is zero.
    uint16_t b[2];
    EXPECT_EQ(dma.readMemory(1, b, 2).units, 2u);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0xCD);
}

TEST_F(DmaTest, TerminalCountReloadsOrMasks) {
    struct Case {
        uint8_t mode;
        bool autoInit;
    };
    // The two modes differ only in bit 0x10, which selects auto-init.
    for (const Case c : {Case{0x58, true}, Case{0x48, false}}) {
        SCOPED_TRACE(c.autoInit ? "auto-init" : "single");
        for (uint16_t i = 0; i < 8; ++i)
            memory.setWord(0x20000 + 2 * i, i);
        start(5, 0x20000, 16, 0x00 | c.mode);
        // Asking for 20 words of an 8-word block shows that a call stops at terminal count even
        // when auto-init has reloaded the channel. The rest needs another call.
        std::vector<uint16_t> w(20, 0xEEEE);
        DmaTransfer t = dma.readMemory(5, w.data(), 20);
        EXPECT_EQ(t.units, 8u);
        EXPECT_EQ(t.end, DmaEnd::TerminalCount);
        for (uint16_t i = 0; i < 8; ++i)
            EXPECT_EQ(w[i], i);
        EXPECT_EQ(in(0xD0) & 0x02, 0x02); // status: channel 5 reached terminal count
        EXPECT_EQ(in(0xD0) & 0x02, 0x00); // cleared by the read
        t = dma.readMemory(5, w.data(), 3);
        if (c.autoInit) {
            EXPECT_EQ(t.units, 3u);
            EXPECT_EQ(t.end, DmaEnd::Done);
            EXPECT_EQ(w[0], 0); // from the start again
            // The reload set the count to 7, and three words have been taken since.
            EXPECT_EQ(dma.currentCount(5), 4);
        } else {
            EXPECT_EQ(t.units, 0u);
            EXPECT_EQ(t.end, DmaEnd::Masked);
            EXPECT_TRUE(dma.masked(5));
        }
    }
}

TEST_F(DmaTest, MaskedOrWrongDirectionMovesNothingFromMemory) {
    memory.setWord(0x20000, 0x1234);
    start(5, 0x20000, 16, 0x58);
    // Masks channel 5 again: 4 is the mask bit and 1 the channel's number within its controller.
    // The count of 7, for 8 words, must then stay as it was.
    out(0xD4, 0x05);
    uint16_t w[4] = {};
    EXPECT_EQ(dma.readMemory(5, w, 4).end, DmaEnd::Masked);
    EXPECT_EQ(dma.currentCount(5), 7);
    start(5, 0x20000, 16, 0x54); // write to memory: the card's read gets the bus default
    const DmaTransfer t = dma.readMemory(5, w, 1);
    // The unit is counted although no memory was read, so the card carries on with 0xFFFF as its
    // data.
    EXPECT_EQ(t.units, 1u);
    EXPECT_EQ(w[0], 0xFFFF);
    EXPECT_EQ(memory.word(0x20000), 0x1234);
}

TEST_F(DmaTest, DecrementModeRunsDown) {
    for (uint16_t i = 0; i < 4; ++i)
        memory.setByte(0x5000 + i, static_cast<uint8_t>(i + 1));
    // Decrement mode begins at the block's highest address: 0x5003 holds 4, and the fourth byte
    // comes from 0x5000, which holds 1.
    start(3, 0x5003, 4, 0x68);
    uint16_t b[4];
    EXPECT_EQ(dma.readMemory(3, b, 4).units, 4u);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
}

// A transfer of many units in one call moves what as many one-unit calls move, across the
// address wrap of the page, the end of memory, a terminal count and either direction.
TEST(DmaRuns, ARunMovesWhatUnitByUnitMoves) {
    struct Case {
        const char* name;
        unsigned channel;
        uint32_t linear;
        uint32_t bytes;
        uint8_t mode;
        size_t ask; // units per call of the run
    };
    // Each wrap falls inside the block. From 0x3FFF0 eight words reach the page's end before the
    // address returns to 0x20000; going down from 0x20008, five words reach 0x20000 before it
    // jumps to 0x3FFFE.
    const Case cases[] = {
        {"words, auto-init, several blocks", 5, 0x21000, 96, 0x58, 200},
        {"words, single, stops at the count", 5, 0x21000, 96, 0x48, 200},
        {"words past the page's 128 KiB", 5, 0x3FFF0, 64, 0x58, 50},
        {"words down past the page start", 5, 0x20008, 64, 0x78, 50},
        {"words at the end of memory", 6, 0xFFFF0, 64, 0x48, 50},
        {"words above 1 MiB wrap to 0", 7, 0xFE0000, 64, 0x58, 50},
        {"bytes, auto-init", 1, 0x12345, 33, 0x58, 100},
        {"bytes past the 64 KiB page", 3, 0x1FFF8, 40, 0x48, 100},
        {"bytes down", 2, 0x30010, 40, 0x68, 100},
        {"verify: the bus default", 5, 0x21000, 32, 0x50, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deriving from the fixture opens its protected members to this plain test and gives two
        // separate machines. The empty body is needed because the base class leaves it pure
        // virtual.
        struct Side : DmaTest {
            void TestBody() override {}
            using DmaTest::dma;
            using DmaTest::in;
            using DmaTest::memory;
            using DmaTest::start;
        } run, unit;
        for (Side* side : {&run, &unit}) {
            // Both sides get the same bytes. After a sparse fill of all memory, the areas around
            // the 128 KiB page, the end of the first MiB and address 0 get dense patterns with
            // different factors, so that a wrong address shows as wrong data.
            for (uint32_t a = 0; a < PhysicalMemory::Size; a += 4099)
                side->memory.setByte(a, static_cast<uint8_t>(a >> 3));
            for (uint32_t a = 0x1FF00; a < 0x40100; ++a)
                side->memory.setByte(a, static_cast<uint8_t>(a * 7));
            for (uint32_t a = 0xFFF00; a < 0x100000; ++a)
                side->memory.setByte(a, static_cast<uint8_t>(a * 5));
            for (uint32_t a = 0; a < 0x100; ++a)
                side->memory.setByte(a, static_cast<uint8_t>(a * 3 + 1));
            side->start(c.channel, c.linear, c.bytes, c.mode);
        }
        // The later calls start from what the earlier ones left, such as a reloaded block or a
        // masked channel.
        for (int call = 0; call < 3; ++call) {
            std::vector<uint16_t> fromRun(c.ask, 0xEEEE), fromUnits(c.ask, 0xEEEE);
            const DmaTransfer t = run.dma.readMemory(c.channel, fromRun.data(), c.ask);
            size_t units = 0;
            DmaEnd end = DmaEnd::Done;
            // One-unit calls stop at the first end other than Done, just as the single long call
            // must.
            while (units < c.ask) {
                const DmaTransfer u = unit.dma.readMemory(c.channel, &fromUnits[units], 1);
                units += u.units;
                end = u.end;
                if (u.end != DmaEnd::Done)
                    break;
            }
            EXPECT_EQ(t.units, units) << call;
            EXPECT_EQ(t.end, end) << call;
            // Includes the elements past the last unit, which must still hold 0xEEEE on both
            // sides.
            EXPECT_EQ(fromRun, fromUnits) << call;
            EXPECT_EQ(run.dma.currentAddress(c.channel), unit.dma.currentAddress(c.channel));
            EXPECT_EQ(run.dma.currentCount(c.channel), unit.dma.currentCount(c.channel));
            EXPECT_EQ(run.dma.masked(c.channel), unit.dma.masked(c.channel));
            const uint16_t status = c.channel < 4 ? 0x08 : 0xD0;
            // Reading the status clears its terminal count bits, so both sides are read once per
            // call to stay in step.
            EXPECT_EQ(run.in(status), unit.in(status)) << call;
        }
    }
}

TEST_F(DmaTest, DumpIsOneLine) {
    start(5, 0x20000, 16384, 0x58);
    const std::string line = dma.dump();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // 16384 bytes are 8192 words, hence the count 0x1FFF; the mode 0x58 joined with channel number
    // 1 gives 59.
    EXPECT_NE(line.find("5:20000/1FFF m59"), std::string::npos) << line;
}

} // namespace
