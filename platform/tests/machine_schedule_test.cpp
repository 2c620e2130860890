#include "platform/machine/bios_timer.h"
#include "platform/tests/machine_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using namespace pcsim;
using toolkit_test::MachineRig;
using toolkit_test::PortIn;
using toolkit_test::PortOut;

namespace {

// ---------------------------------------------------------------- the schedule contract

// Two devices: a write to the first starts the second, which raises IRQ 3 a little later.
class Timer3 : public Device {
  public:
    explicit Timer3(IrqLine& irq) : irq_(irq) {}
    const char* name() const override { return "timer3"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void start(Time at) { fire_.arm(at); }
    void advanceTo(Time now) override {
        if (fire_.due(now)) {
            fire_.cancel();
            irq_.pulse();
        }
    }

  private:
    IrqLine& irq_;
    Timer fire_{*this, Timer::Event};
};

class Starter : public Device {
  public:
    Starter(Timer3& other, Time delay) : other_(other), delay_(delay) {}
    const char* name() const override { return "starter"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override { other_.start(now_ + delay_); }
    void advanceTo(Time now) override { now_ = now; }

  private:
    Timer3& other_;
    Time delay_;
    Time now_ = 0;
};

Time Irq3At;
void NoteIrq3Time() {
    Irq3At = CurrentMachine().now();
    PortOut(0x20, 0x20);
}

TEST(Schedule, EventOneDeviceCausesInAnotherIsNeverLate) {
    for (Time delay : {Time{0}, 10 * Microsecond, 20 * Millisecond}) {
        MachineRig rig;
        Machine& m = *rig;
        Timer3 timer(m.irq(3));
        Starter starter(timer, delay);
        m.addDevice(timer);
        m.attach(starter, 0x3F0, 0x3F0);
        CurrentMachine().setVector(0x0B, &NoteIrq3Time);
        PortOut(0x21, PortIn(0x21) & ~0x08);
        Irq3At = Never;
        Time written = m.now() + Machine::PortCost; // the write happens at the access's end
        PortOut(0x3F0, 1);
        while (Irq3At == Never && m.now() < written + Second)
            CurrentMachine().idle();
        EXPECT_EQ(Irq3At, written + delay) << "delay " << delay;
        PortOut(0x21, PortIn(0x21) | 0x08);
        CurrentMachine().setVector(0x0B, m.startVectors()[0x0B]);
    }
}

// A bus master fetching a word from simulated memory every 100 us, as its events.
class Fetcher : public Device {
  public:
    explicit Fetcher(PhysicalMemory& memory) : memory_(memory) { fetch_.arm(next_); }
    const char* name() const override { return "fetcher"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override {
        while (next_ <= now) {
            fetched.push_back(memory_.word(Address));
            next_ += Period;
        }
        fetch_.arm(next_);
    }
    static constexpr uint32_t Address = 0x20000;
    static constexpr Time Period = 100 * Microsecond;
    std::vector<uint16_t> fetched;

  private:
    PhysicalMemory& memory_;
    Time next_ = Period;
    Timer fetch_{*this, Timer::Event};
};

TEST(Schedule, BusMasterSeesMemoryAsItWasAtEachTransfer) {
    MachineRig rig;
    Machine& m = *rig;
    Fetcher fetcher(m.memory());
    m.attach(fetcher, 0x3F1, 0x3F1);
    uint8_t* word = m.memory().at(Fetcher::Address, 2);
    // The program writes 1, 2, 3 at about 50, 250 and 450 us, working in between.
    for (uint8_t value = 1; value <= 3; ++value) {
        *word = value;
        for (int i = 0; i < 200; ++i)
            PortIn(0x80);
    }
    PortIn(0x3F1); // the device's own port: nothing is fetched late
    EXPECT_EQ(fetcher.fetched, (std::vector<uint16_t>{1, 1, 2, 2, 3, 3}));
}

// Three event timers and two work timers, armed and cancelled in a scrambled order: the
// device's times are always the earliest of each kind.
class ManyTimers : public Device {
  public:
    const char* name() const override { return "many timers"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    Timer e0{*this, Timer::Event}, e1{*this, Timer::Event}, e2{*this, Timer::Event};
    Timer w0{*this, Timer::Work}, w1{*this, Timer::Work};
    Timer* all[5] = {&e0, &e1, &e2, &w0, &w1};
    using Device::setReadsTimed;
    using Device::setWritesUntimed;
};

TEST(Timers, DeviceTimesAreTheEarliestOfEachKind) {
    ManyTimers d;
    std::mt19937 random(12345);
    for (int step = 0; step < 2000; ++step) {
        if (step == 700)
            d.setWritesUntimed();
        if (step == 1400)
            d.setReadsTimed();
        const uint32_t pick = random();
        Timer& t = *d.all[pick % 5];
        if ((pick >> 8) % 8 == 0)
            t.cancel();
        else
            t.arm(Time{(pick >> 16) % 50}); // ties are frequent
        Time events = Never, work = Never;
        for (int i = 0; i < 5; ++i)
            (i < 3 ? events : work) = std::min(i < 3 ? events : work, d.all[i]->when());
        const Time any = std::min(events, work);
        ASSERT_EQ(d.nextEvent(), events) << "step " << step;
        ASSERT_EQ(d.due(), any) << "step " << step;
        ASSERT_EQ(d.writeDue(), step < 700 ? std::numeric_limits<Time>::min() : any);
        ASSERT_EQ(d.readDue(), step < 1400 ? any : std::numeric_limits<Time>::min());
    }
}

// The first tick at or after a time, against the ticks themselves, for clocks rounded down
// and up, with an origin, and hours in (tick 596591 of the BIOS clock is an exact number of
// nanoseconds, the others are not).
TEST(Timers, TickClockFindsTheFirstTickAtOrAfterATime) {
    const TickClock clocks[] = {
        BiosTimer::Clock(),
        TickClock(0, 1'000'000'000'000'000ULL, 44100ULL * 1'000'050, TickClock::Round::Up),
        TickClock(777, 1'000'000'000'000'000ULL, 48000ULL * 999'900, TickClock::Round::Up),
        TickClock(5, 10, 3, TickClock::Round::Down),
    };
    for (const TickClock& c : clocks) {
        for (uint64_t k : {uint64_t{1}, uint64_t{2}, uint64_t{1000}, uint64_t{596590},
                           uint64_t{596591}, uint64_t{596592}, uint64_t{1'587'600'000}}) {
            const Time t = c.at(k);
            ASSERT_LT(c.at(k - 1), t) << k;
            EXPECT_EQ(c.firstAtOrAfter(t), k) << k;
            EXPECT_EQ(c.firstAtOrAfter(t + 1), k + 1) << k;
            EXPECT_EQ(c.firstAtOrAfter(c.at(k - 1) + 1), k) << k;
        }
        EXPECT_EQ(c.firstAtOrAfter(c.origin()), 0u);
    }
}

// A periodic timer a third of a second apart, served by the machine for an hour: every
// firing at its own tick, the last one on the hour, nothing drifted.
class ThirdSecond : public Device {
  public:
    ThirdSecond() { tick_.armPeriodic(clock_, 1); }
    const char* name() const override { return "third"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override {
        while (tick_.due(now)) {
            served.push_back(now);
            tick_.next();
        }
    }
    std::vector<Time> served;

  private:
    const TickClock clock_{0, Second, 3, TickClock::Round::Up};
    Timer tick_{*this, Timer::Event};
};

TEST(Timers, PeriodicTimerKeepsItsRationalPeriodForHours) {
    MachineRig rig;
    Machine& m = *rig;
    ThirdSecond third;
    m.addDevice(third);
    while (m.now() < 3600 * Second)
        CurrentMachine().idle();
    ASSERT_EQ(third.served.size(), 10800u);
    for (size_t i = 0; i < third.served.size(); ++i)
        ASSERT_EQ(third.served[i], ((i + 1) * Second + 2) / 3) << i;
    EXPECT_EQ(third.served.back(), 3600 * Second);
}

// Which accesses call advanceTo: none while nothing has come on a plain device; every read
// of a device whose reads depend on the time; every write unless its writes take no time.
class CallCounter : public Device {
  public:
    const char* name() const override { return "counter"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override { calls.push_back(now); }
    std::vector<Time> calls;
    using Device::setReadsTimed;
    using Device::setWritesUntimed;
};

TEST(Timers, AccessesCallAdvanceToOnlyWhenTheDeviceNeedsTheTime) {
    struct Case {
        bool readsTimed, writesUntimed;
        size_t readCalls, writeCalls;
    } cases[] = {
        {false, false, 0, 10},
        {false, true, 0, 0},
        {true, false, 10, 10},
        {true, true, 10, 0},
    };
    for (const Case& c : cases) {
        MachineRig rig;
        Machine& m = *rig;
        CallCounter d;
        if (c.readsTimed)
            d.setReadsTimed();
        if (c.writesUntimed)
            d.setWritesUntimed();
        m.attach(d, 0x3F2, 0x3F2);
        for (int i = 0; i < 10; ++i)
            PortIn(0x3F2);
        EXPECT_EQ(d.calls.size(), c.readCalls) << c.readsTimed << c.writesUntimed;
        if (!d.calls.empty()) {
            EXPECT_EQ(d.calls.back(), m.now()); // at the access's own time
        }
        d.calls.clear();
        for (int i = 0; i < 10; ++i)
            PortOut(0x3F2, 0);
        EXPECT_EQ(d.calls.size(), c.writeCalls) << c.readsTimed << c.writesUntimed;
    }
}

// A device with one Work timer, at 1 ms: whether another device's event serves it.
class WorkOnly : public Device {
  public:
    explicit WorkOnly(bool seenAtPorts) {
        if (seenAtPorts)
            setWorkSeenAtPorts();
        work_.arm(Millisecond);
    }
    const char* name() const override { return "work"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override {
        calls.push_back(now);
        if (work_.due(now))
            work_.cancel();
    }
    std::vector<Time> calls;

  private:
    Timer work_{*this, Timer::Work};
};

TEST(Timers, WorkSeenAtPortsWaitsForTheNextAccess) {
    for (bool seenAtPorts : {false, true}) {
        MachineRig rig;
        Machine& m = *rig;
        ASSERT_LT(m.now(), Millisecond);
        WorkOnly work(seenAtPorts);
        Timer3 other(m.irq(3)); // its line is masked
        m.attach(work, 0x3F2, 0x3F2);
        m.addDevice(other);
        other.start(2 * Millisecond);
        m.spend(3 * Millisecond - m.now());
        const std::vector<Time> atEvent =
            seenAtPorts ? std::vector<Time>{} : std::vector<Time>{2 * Millisecond};
        EXPECT_EQ(work.calls, atEvent) << seenAtPorts;
        PortIn(0x3F2);
        PortIn(0x3F2);
        const std::vector<Time> all =
            seenAtPorts ? std::vector<Time>{m.now() - Machine::PortCost} : atEvent;
        EXPECT_EQ(work.calls, all) << seenAtPorts; // once, at the first access
    }
}

} // namespace
