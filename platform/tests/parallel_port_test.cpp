// The parallel port and the memory board on its cable, driven register by register.
#include "platform/devices/memory_board.h"
#include "platform/devices/parallel_port.h"
#include "platform/run/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace pcsim {
namespace {

constexpr uint16_t PortBase = 0x378;
constexpr uint16_t Data = PortBase;
constexpr uint16_t Status = PortBase + 1;
constexpr uint16_t Control = PortBase + 2;

// Records what the port shows its cable and drives the data lines when asked to.
class CableSpy : public ParallelPeripheral {
  public:
    struct Seen {
        uint8_t data, control;
        bool dataInput;
        bool operator==(const Seen&) const = default;
    };
    void portChanged(uint8_t data, uint8_t control, bool dataInput) override {
        seen.push_back({data, control, dataInput});
    }
    std::optional<uint8_t> dataLines() const override { return drives; }
    std::vector<Seen> seen;
    std::optional<uint8_t> drives;
};

void Out(Device& d, uint16_t port, uint8_t value) {
    d.advanceTo(0);
    d.write(port, value, Width::Byte);
}
uint8_t In(Device& d, uint16_t port) {
    return static_cast<uint8_t>(d.read(port, Width::Byte));
}

TEST(ParallelPort, RegistersOfBothModes) {
    for (auto mode : {ParallelPort::Mode::Bidirectional, ParallelPort::Mode::Standard}) {
        const bool ps2 = mode == ParallelPort::Mode::Bidirectional;
        SCOPED_TRACE(ps2 ? "bidirectional" : "standard");
        auto owned = std::make_unique<CableSpy>();
        CableSpy& spy = *owned;
        ParallelPort port(PortBase, mode, std::move(owned));
        EXPECT_EQ(In(port, Control), 0xCC | (ps2 ? 0 : 0x20)); // as the BIOS leaves it
        EXPECT_EQ(In(port, Status), 0x7F);

        Out(port, Data, 0x5A);
        Out(port, Control, 0xFF); // bits 6-7 are not there; bit 5 only on a PS/2 port
        EXPECT_EQ(In(port, Control), 0xFF);
        EXPECT_EQ(port.control(), ps2 ? 0x3F : 0x1F);
        spy.drives = 0xA5;
        // Direction bit set: a PS/2 port reads the lines, a standard one its own latch.
        EXPECT_EQ(In(port, Data), ps2 ? 0xA5 : 0x5A);
        spy.drives.reset();
        EXPECT_EQ(In(port, Data), ps2 ? 0xFF : 0x5A); // nobody drives: pulled up
        Out(port, Control, 0x00);
        spy.drives = 0xA5;
        EXPECT_EQ(In(port, Data), 0x5A); // drivers on: the latch

        Out(port, Status, 0x00); // read-only
        EXPECT_EQ(In(port, Status), 0x7F);
        const std::vector<CableSpy::Seen> expected = {
            {0x5A, 0x0C, false}, {0x5A, 0x0F, ps2}, {0x5A, 0x00, false}};
        EXPECT_EQ(spy.seen, expected);
    }
}

// A peripheral that watches the control lines only is told when they or the direction
// change, with the data latch as it is then; data writes and writes that change nothing on
// the cable pass it by.
TEST(ParallelPort, ControlWatcherIsToldOfControlChangesOnly) {
    struct ControlSpy : CableSpy {
        bool watchesControlOnly() const override { return true; }
    };
    for (auto mode : {ParallelPort::Mode::Bidirectional, ParallelPort::Mode::Standard}) {
        const bool ps2 = mode == ParallelPort::Mode::Bidirectional;
        SCOPED_TRACE(ps2 ? "bidirectional" : "standard");
        auto owned = std::make_unique<ControlSpy>();
        ControlSpy& spy = *owned;
        ParallelPort port(PortBase, mode, std::move(owned));
        Out(port, Data, 0x5A);
        Out(port, Control, 0x0C); // as it was
        Out(port, Control, 0x1C); // interrupt enable: not on the cable
        Out(port, Control, 0x0D); // Strobe
        Out(port, Data, 0x33);
        Out(port, Control, 0x2D); // direction only (a PS/2 port)
        Out(port, Status, 0x00);
        std::vector<CableSpy::Seen> expected = {{0x5A, 0x0D, false}};
        if (ps2)
            expected.push_back({0x33, 0x0D, true});
        EXPECT_EQ(spy.seen, expected);
    }
}

TEST(ParallelPort, WordAccessIsTwoByteCycles) {
    ParallelPort port(PortBase, ParallelPort::Mode::Bidirectional, nullptr);
    port.write(Data, 0x1234, Width::Word); // data 0x34, status takes nothing
    EXPECT_EQ(port.dataLatch(), 0x34);
    EXPECT_EQ(port.read(Data, Width::Word), 0x7F34);
    port.write(Control, 0x0504, Width::Word);           // 0x37B is not the port's
    EXPECT_EQ(port.read(Control, Width::Word), 0xFFC4); // high byte: the bus default
}

// ---------------------------------------------------------------- memory board

// One fault each.
BoardFaults DataStuck(int bit, int value) {
    BoardFaults f;
    f.dataStuck = BoardFaults::StuckLine{bit, value};
    return f;
}
BoardFaults AddressStuck(int line, int value) {
    BoardFaults f;
    f.addressStuck = BoardFaults::StuckLine{line, value};
    return f;
}
BoardFaults AddressShort(int a, int b) {
    BoardFaults f;
    f.addressShort = std::array<int, 2>{a, b};
    return f;
}
BoardFaults Dead() {
    BoardFaults f;
    f.dead = true;
    return f;
}

// The tester's cycles, as raw register writes.
class BoardTest : public ::testing::Test {
  protected:
    void make(BoardFaults faults = {},
              ParallelPort::Mode mode = ParallelPort::Mode::Bidirectional) {
        auto owned = std::make_unique<MemoryBoard>(faults);
        board = owned.get();
        port = std::make_unique<ParallelPort>(PortBase, mode, std::move(owned));
        control(0x0C);
        control(0x04);
    }
    void control(uint8_t value) { Out(*port, Control, value); }
    void strobe(uint8_t value) {
        control(value | 0x01);
        control(value);
    }
    void setAddress(uint16_t a) {
        Out(*port, Data, a & 0xFF);
        control(0x02);
        strobe(0x02);
        Out(*port, Data, static_cast<uint8_t>(a >> 8));
        control(0x06);
        strobe(0x06);
    }
    void writeByte(uint16_t a, uint8_t v) {
        setAddress(a);
        Out(*port, Data, v);
        control(0x04);
        strobe(0x04);
    }
    uint8_t readByte(uint16_t a) {
        setAddress(a);
        Out(*port, Data, 0);
        control(0x20);
        control(0x21);
        const uint8_t value = In(*port, Data);
        control(0x20);
        control(0x04);
        return value;
    }

    std::unique_ptr<ParallelPort> port;
    MemoryBoard* board = nullptr;
};

TEST_F(BoardTest, StoresEveryAddressAndIgnoresAddressBitFifteen) {
    make();
    for (unsigned a = 0; a < MemoryBoard::Size; ++a)
        writeByte(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 7 + (a >> 8)));
    for (unsigned a = 0; a < MemoryBoard::Size; a += 97)
        EXPECT_EQ(readByte(static_cast<uint16_t>(a)), static_cast<uint8_t>(a * 7 + (a >> 8)));
    EXPECT_EQ(board->writeCycles(), MemoryBoard::Size);

    setAddress(300);
    EXPECT_EQ(board->latchedAddress(), 300);
    writeByte(0x812C, 0x99); // the high latch keeps 7 bits: address 0x012C
    EXPECT_EQ(board->latchedAddress(), 0x012C);
    EXPECT_EQ(readByte(300), 0x99);
}

TEST_F(BoardTest, LatchesOnlyOnTheStrobesRiseWhileSelected) {
    make();
    writeByte(5, 0x11);
    // Strobe held or written again is no new rise.
    Out(*port, Data, 0x22);
    control(0x05);
    control(0x05);
    Out(*port, Data, 0x33);
    control(0x05);
    EXPECT_EQ(readByte(5), 0x22);
    EXPECT_EQ(board->writeCycles(), 2u);
    // Select in = 1 (control 12 before and after the test): the board ignores the cable.
    control(0x0C);
    Out(*port, Data, 0x44);
    strobe(0x0C);
    strobe(0x0E);
    control(0x08);
    control(0x09);
    EXPECT_EQ(board->dataLines(), std::nullopt);
    EXPECT_EQ(board->latchedAddress(), 5);
    EXPECT_EQ(board->writeCycles(), 2u);
    // A write cycle with the port's drivers off latches the floating lines.
    control(0x24);
    strobe(0x24);
    control(0x04);
    EXPECT_EQ(readByte(5), 0xFF);
}

TEST_F(BoardTest, DrivesTheLinesOnlyWhileTheReadStrobeIsHeld) {
    make();
    writeByte(77, 0x5C);
    setAddress(77);
    control(0x20);
    EXPECT_EQ(In(*port, Data), 0xFF); // read cycle, strobe not yet raised
    control(0x21);
    EXPECT_EQ(In(*port, Data), 0x5C);
    control(0x20);
    EXPECT_EQ(In(*port, Data), 0xFF);
    control(0x01); // strobed read with the port's drivers on: the port reads its own latch
    Out(*port, Data, 0x3C);
    EXPECT_EQ(In(*port, Data), 0x3C);
}

TEST_F(BoardTest, FaultsAsTheTesterSeesThem) {
    struct Case {
        const char* name;
        BoardFaults faults;
        ParallelPort::Mode mode;
        // What reading `a` right after writing `v` to it gives.
        std::function<uint8_t(uint16_t a, uint8_t v)> atOnce;
    };
    const auto Bidir = ParallelPort::Mode::Bidirectional;
    const Case cases[] = {
        {"good", {}, Bidir, [](uint16_t, uint8_t v) { return v; }},
        {"data bit 3 at 1", DataStuck(3, 1), Bidir,
         [](uint16_t, uint8_t v) { return static_cast<uint8_t>(v | 0x08); }},
        {"data bit 7 at 0", DataStuck(7, 0), Bidir,
         [](uint16_t, uint8_t v) { return static_cast<uint8_t>(v & 0x7F); }},
        {"dead", Dead(), Bidir, [](uint16_t, uint8_t) { return uint8_t{0xFF}; }},
        {"standard port",
         {},
         ParallelPort::Mode::Standard,
         [](uint16_t, uint8_t) { return uint8_t{0}; }}, // the 0 written before each read
        // Address faults alias cells: what was just written comes back all the same.
        {"address line 14 at 1", AddressStuck(14, 1), Bidir, [](uint16_t, uint8_t v) { return v; }},
        {"address lines 0 and 9 shorted", AddressShort(0, 9), Bidir,
         [](uint16_t, uint8_t v) { return v; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.faults, c.mode);
        for (unsigned a = 0; a < MemoryBoard::Size; a += 251) {
            const auto v = static_cast<uint8_t>(a * 13 + 1);
            writeByte(static_cast<uint16_t>(a), v);
            ASSERT_EQ(readByte(static_cast<uint16_t>(a)), c.atOnce(static_cast<uint16_t>(a), v))
                << "address " << a;
        }
    }
}

TEST_F(BoardTest, AddressFaultsMakeAddressesShareCells) {
    struct Case {
        const char* name;
        BoardFaults faults;
        uint16_t written, alias; // alias reaches the cell written
        uint16_t apart;          // reaches a cell of its own
    };
    const Case cases[] = {
        {"A14 at 1", AddressStuck(14, 1), 0x0123, 0x4123, 0x0124},
        {"A0 at 0", AddressStuck(0, 0), 0x2001, 0x2000, 0x2002},
        // Wired-AND: with either line low both read low.
        {"A0 and A9 shorted", AddressShort(0, 9), 0x0001, 0x0200, 0x0201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.faults);
        writeByte(c.apart, 0xEE);
        writeByte(c.written, 0x42);
        EXPECT_EQ(readByte(c.alias), 0x42);
        EXPECT_EQ(readByte(c.apart), 0xEE);
        EXPECT_EQ(board->cellFor(c.written), board->cellFor(c.alias));
    }
}

TEST(MemoryBoard, RefusesFaultsOutOfRange) {
    const BoardFaults bad[] = {
        DataStuck(8, 1),     DataStuck(0, 2),    AddressStuck(15, 0),
        AddressStuck(-1, 0), AddressShort(4, 4), AddressShort(0, 15),
    };
    for (const BoardFaults& faults : bad)
        EXPECT_THROW(MemoryBoard{faults}, std::invalid_argument);
}

// ---------------------------------------------------------------- PCSIM_LPT

TEST(LptSetting, ParsesEveryForm) {
    std::string error;
    auto s = ParseLptSetting("board", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, LptSetting::Kind::Board);
    EXPECT_EQ(s->mode, ParallelPort::Mode::Bidirectional);
    EXPECT_FALSE(s->faults.dataStuck || s->faults.addressStuck || s->faults.addressShort ||
                 s->faults.dead);

    s = ParseLptSetting("board,stuck=3:1,addrstuck=14:0,addrshort=2:11,dead,spp", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->faults.dataStuck->line, 3);
    EXPECT_EQ(s->faults.dataStuck->value, 1);
    EXPECT_EQ(s->faults.addressStuck->line, 14);
    EXPECT_EQ(s->faults.addressStuck->value, 0);
    EXPECT_EQ(*s->faults.addressShort, (std::array<int, 2>{2, 11}));
    EXPECT_TRUE(s->faults.dead);
    EXPECT_EQ(s->mode, ParallelPort::Mode::Standard);

    s = ParseLptSetting("none", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, LptSetting::Kind::None);

    s = ParseLptSetting("ppdev:/dev/parport0", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, LptSetting::Kind::Ppdev);
    EXPECT_EQ(s->device, "/dev/parport0");
    s = ParseLptSetting("ppdev:/dev/odd,name", error); // a path runs up to a modifier
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->device, "/dev/odd,name");
}

TEST(LptSetting, BadValuesNameTheirPart) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "expected board, none or ppdev:DEVICE"},
        {"Board", "expected board, none or ppdev:DEVICE, not \"Board\""},
        {"ppdev", "expected board, none or ppdev:DEVICE"},
        {"ppdev:", "expected a device"},
        {"ppdev:,dead", "expected a device"},
        {"ppdev:/dev/parport0,dead", "modifier 'dead' goes with board only"},
        {"none,spp", "modifier 'spp' goes with board only"},
        {"board,", "unknown modifier ''"},
        {"board,slow", "unknown modifier 'slow'"},
        {"board,dead=1", "unknown modifier 'dead=1'"},
        {"board,stuck", "unknown modifier 'stuck'"},
        {"board,stuck=3:1,stuck=4:0", "modifier 'stuck' given twice"},
        {"board,stuck=8:1", "stuck=BIT:VALUE takes a data bit 0-7 and 0 or 1, not \"8:1\""},
        {"board,stuck=3:2", "not \"3:2\""},
        {"board,stuck=3", "not \"3\""},
        {"board,stuck=-1:0", "not \"-1:0\""},
        {"board,stuck=+3:1", "not \"+3:1\""},
        {"board,stuck=3:1:0", "not \"3:1:0\""},
        {"board,addrstuck=15:1", "an address line 0-14"},
        {"board,addrstuck=99999999999999999999:1", "an address line 0-14"},
        {"board,addrshort=4:4", "two different address lines 0-14, not \"4:4\""},
        {"board,addrshort=4:15", "two different address lines"},
        {"board,addrshort=4", "two different address lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseLptSetting(c.text, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

} // namespace
} // namespace pcsim
