/*
 * Drives simulated interrupts from the raised line to the handler and checks order, timing and
 * end-of-interrupt rules. The handlers append their line number to the shared Delivered list,
 * which the fixture empties before each of its tests, so the list shows what ran and in which
 * order. A pulse leaves a request in the controllers, and a handler runs once mask, priority and
 * interrupt flag allow it. Further tests drive a lone controller by its registers, and check the
 * BIOS tick count and the clock around a slow handler.
 */
#include "platform/tests/machine_rig.h"
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"
#include "platform/machine/bios_timer.h"

#include <vector>

using namespace pcsim;
using toolkit_test::MachineRig;
using toolkit_test::MakeSession;
using toolkit_test::PortIn;
using toolkit_test::PortOut;

namespace {

// ---------------------------------------------------------------- 8259 pair

std::vector<int> Delivered;
void RecordIrq3() {
    Delivered.push_back(3);
    PortOut(0x20, 0x20);
}
void RecordIrq4() {
    Delivered.push_back(4);
    PortOut(0x20, 0x20);
}
void RecordIrq10NoEoi() {
    Delivered.push_back(10);
}
// A slave line occupies two in-service bits, its own and the master's cascade bit, so it takes an
// EOI at 0xA0 and another at 0x20.
void RecordIrq10() {
    Delivered.push_back(10);
    PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}
void RecordIrq11() {
    Delivered.push_back(11);
    PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}

class PicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Delivered.clear();
        // The rig's constructor makes its machine the current one, which PortIn, PortOut and
        // CurrentMachine() rely on, so it comes before any port access.
        rig = std::make_unique<MachineRig>();
        m = &**rig;
    }
    void settle() { PortIn(0x80); } // an operation boundary
    std::unique_ptr<MachineRig> rig;
    Machine* m = nullptr;
};

TEST_F(PicTest, MaskedLineIsLatchedAndDeliveredOnUnmask) {
    CurrentMachine().setVector(0x0B, &RecordIrq3);
    m->irq(3).pulse(); // IRQ 3 is masked as the BIOS leaves it
    settle();
    EXPECT_TRUE(Delivered.empty());
    EXPECT_EQ(m->masterPic().irr() & 0x08, 0x08);
    // Clears mask bit 3 (0x08 = 1 << 3) and keeps the others. The latched request is served within
    // this write, so no settle() is needed before the check.
    PortOut(0x21, PortIn(0x21) & ~0x08);
    EXPECT_EQ(Delivered, std::vector<int>{3});
    CurrentMachine().setVector(0x0B, m->startVectors()[0x0B]);
}

TEST_F(PicTest, InServiceLineIsNotRedeliveredUntilItsEoi) {
    CurrentMachine().setVector(0x72, &RecordIrq10NoEoi);
    PortOut(0xA1, PortIn(0xA1) & ~0x04);
    m->irq(10).pulse();
    settle();
    m->irq(10).pulse(); // rises again while in service: pending, then coalesced
    m->irq(10).pulse();
    settle();
    EXPECT_EQ(Delivered, std::vector<int>{10});
    EXPECT_EQ(m->slavePic().isr(), 0x04);
    EXPECT_EQ(m->masterPic().isr(), 0x04); // the cascade line is in service too
    PortOut(0xA0, 0x20);
    settle();
    EXPECT_EQ(Delivered, std::vector<int>{10}) << "the master's EOI is still missing";
    // Frees the cascade line, and the waiting request is served at once. The two later pulses
    // shared one latch bit, so they add one delivery, not two.
    PortOut(0x20, 0x20);
    EXPECT_EQ(Delivered, (std::vector<int>{10, 10}));
    CurrentMachine().setVector(0x72, m->startVectors()[0x72]);
}

TEST_F(PicTest, FixedPriorityAndInterruptFlag) {
    CurrentMachine().setVector(0x0B, &RecordIrq3);
    CurrentMachine().setVector(0x0C, &RecordIrq4);
    CurrentMachine().setVector(0x72, &RecordIrq10);
    CurrentMachine().setVector(0x73, &RecordIrq11);
    PortOut(0x21, PortIn(0x21) & ~0x18);
    PortOut(0xA1, PortIn(0xA1) & ~0x0C);
    // With the flag off all four requests pile up. They are raised as 4, 11, 3, 10, so the
    // expected order can't come from order of arrival.
    CurrentMachine().setInterruptFlag(false);
    m->irq(4).pulse();
    m->irq(11).pulse();
    m->irq(3).pulse();
    m->irq(10).pulse();
    settle();
    EXPECT_TRUE(Delivered.empty());
    CurrentMachine().setInterruptFlag(true);
    // The slave sits on line 2, so its lines come before 3 and 4; 10 before 11.
    EXPECT_EQ(Delivered, (std::vector<int>{10, 11, 3, 4}));
    for (int v : {0x0B, 0x0C, 0x72, 0x73})
        CurrentMachine().setVector(static_cast<uint8_t>(v), m->startVectors()[v]);
}

TEST(Pic8259, NonSpecificEoiClearsHighestInServiceOnly) {
    Pic8259 pic(Pic8259::Role::Master, 0x08);
    // Register 1 is the mask; zero lets all eight lines through.
    pic.write(1, 0x00);
    pic.setInput(5, true);
    EXPECT_EQ(pic.acknowledge(), 5);
    pic.setInput(1, true); // higher priority: interrupts line 5's service
    EXPECT_TRUE(pic.output());
    EXPECT_EQ(pic.acknowledge(), 1);
    EXPECT_EQ(pic.isr(), 0x22);
    // 0x22 holds bits 5 and 1. The EOI names no line, so it drops the one with the highest
    // priority, bit 1, and leaves 0x20.
    pic.write(0, 0x20);
    EXPECT_EQ(pic.isr(), 0x20);
    pic.write(0, 0x20);
    EXPECT_EQ(pic.isr(), 0x00);
    pic.write(0, 0x20); // nothing in service: ignored
    EXPECT_EQ(pic.isr(), 0x00);
    pic.write(0, 0x0B); // OCW3: read ISR
    EXPECT_EQ(pic.read(0), 0x00);
}

TEST(Pic8259, LowerPriorityWaitsForInService) {
    Pic8259 pic(Pic8259::Role::Master, 0x08);
    pic.write(1, 0x00);
    pic.setInput(2, true);
    EXPECT_EQ(pic.acknowledge(), 2);
    pic.setInput(6, true);
    EXPECT_FALSE(pic.output());
    pic.write(0, 0x20);
    EXPECT_TRUE(pic.output());
    EXPECT_EQ(pic.acknowledge(), 6);
}

// ---------------------------------------------------------------- BIOS tick

TEST(BiosTick, CountsAtTheTimerRate) {
    auto session = MakeSession();
    Machine& m = session->machine();
    m.spend(10 * Second);
    // 10 s at 1193182 / 65536 Hz: 182.065 ticks.
    EXPECT_EQ(m.tickCount(), 182u);
    EXPECT_EQ(dos::BiosTickWord(), 182);
}

TEST(BiosTick, WrapsTheLowWordAndResetsAtMidnight) {
    struct Case {
        uint32_t start;
        int ticks;
        uint32_t expected;
        uint8_t midnightFlag;
    } cases[] = {
        {0xFFFE, 3, 0x10001, 0},    // the low word wraps, the count goes on
        {0x1800AE, 1, 0x1800AF, 0}, // the last tick of the day
        {0x1800AE, 2, 0, 1},        // midnight: back to 0, flag set
        {0x1800AE, 5, 3, 1},
    };
    for (const Case& c : cases) {
        auto config = toolkit_test::QuietConfig();
        config.startTicks = c.start;
        auto session = MakeSession(config);
        Machine& m = session->machine();
        // The extra time unit carries the clock just past the last tick's due time. From 0x1800AE
        // five ticks give 0x1800AF, 0, 1, 2, 3.
        m.spend(BiosTimer::tickTime(c.ticks) + 1);
        EXPECT_EQ(m.tickCount(), c.expected) << std::hex << c.start;
        EXPECT_EQ(m.memory().byte(Machine::MidnightFlagAddress), c.midnightFlag);
        // The DOS side sees just the low 16 bits: a count of 0x10001 reads as 1.
        EXPECT_EQ(dos::BiosTickWord(), static_cast<uint16_t>(c.expected));
    }
}

TEST(BiosTick, StandsStillWhileInterruptsAreOff) {
    MachineRig rig;
    CurrentMachine().setInterruptFlag(false);
    // Timer edges come about every 55 ms, so three fall due in this loop, but the controller can
    // latch only one of them.
    for (int i = 0; i < 200000; ++i) // 200 ms of port reads
        PortIn(0x80);
    EXPECT_EQ(rig->tickCount(), 0);
    CurrentMachine().setInterruptFlag(true); // the latched edge is served, later ones coalesced
    EXPECT_EQ(rig->tickCount(), 1);
}

// Its 100 port reads last longer than the 10 us wait it interrupts, so the handler ends after the
// wait's own target time.
void SlowIrq3() {
    for (int i = 0; i < 100; ++i)
        PortIn(0x80);
    PortOut(0x20, 0x20);
}

// A handler that runs inside a wait takes its own time: the clock never goes back after it.
TEST(Clock, HandlerRunDuringAWaitKeepsTimeMonotonic) {
    MachineRig rig;
    Machine& m = *rig;
    CurrentMachine().setVector(0x0B, &SlowIrq3);
    PortOut(0x21, PortIn(0x21) & ~0x08);
    m.irq(3).pulse();
    Time before = m.now();
    m.spend(10 * Microsecond);
    EXPECT_GE(m.now(), before + 100 * Machine::PortCost);
    Time after = m.now();
    PortIn(0x80);
    // A single read moves the clock by exactly its own cost, so nothing of the interrupted wait is
    // left to be added or taken back.
    EXPECT_EQ(m.now(), after + Machine::PortCost);
    CurrentMachine().setVector(0x0B, m.startVectors()[0x0B]);
}

} // namespace
