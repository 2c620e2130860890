#include "platform/tests/machine_rig.h"
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pcsim;
using toolkit_test::MachineRig;
using toolkit_test::MakeSession;

namespace {

// ---------------------------------------------------------------- realtime pacing

// A bus master fetching every 100 us that raises IRQ 3 every 20 ms: only the interrupt is
// for the program to see.
class HiddenFetcher : public Device {
  public:
    explicit HiddenFetcher(IrqLine& irq) : irq_(irq) { update(); }
    const char* name() const override { return "hidden fetcher"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override {
        while (next_ <= now) {
            served.push_back(next_);
            if (next_ % Irq == 0)
                irq_.pulse();
            next_ += Period;
        }
        update();
    }
    static constexpr Time Period = 100 * Microsecond;
    static constexpr Time Irq = 20 * Millisecond;
    std::vector<Time> served;

  private:
    void update() {
        fetch_.arm(next_);
        setQuietUntil((next_ + Irq - 1) / Irq * Irq);
    }
    IrqLine& irq_;
    Time next_ = Period;
    Timer fetch_{*this, Timer::Event};
};

std::vector<Time> Irq3Times;
void NoteIrq3() {
    Irq3Times.push_back(CurrentMachine().now());
    CurrentMachine().out(0x20, 0x20, Width::Byte);
}

struct IdleRun {
    std::vector<Time> idleEnds, served, irqs;
    uint64_t sleeps = 0;
};

// A program that idles for 70 ms of virtual time, IRQ 3 unmasked.
IdleRun RunIdle(Speed speed) {
    MachineSettings settings = MachineRig::Fast();
    settings.speed = speed;
    MachineRig rig(settings);
    Machine& m = *rig;
    HiddenFetcher fetcher(m.irq(3));
    m.addDevice(fetcher);
    m.setVector(0x0B, &NoteIrq3);
    m.out(0x21, m.in(0x21, Width::Byte) & ~0x08, Width::Byte);
    Irq3Times.clear();
    IdleRun run;
    while (m.now() < 70 * Millisecond) {
        m.idle();
        run.idleEnds.push_back(m.now());
    }
    run.served = fetcher.served;
    run.irqs = Irq3Times;
    run.sleeps = m.sleeps();
    return run;
}

// Realtime, an idle program sleeps until the next event it can see (IRQ 3 at 20, 40 and
// 60 ms, the timer tick at 55 ms), not at every 4 ms checkpoint nor at the hidden fetches;
// every event is still served at its own time, as in fast mode.
TEST(Pacing, IdleSleepsUntilTheNextEventTheProgramSees) {
    const IdleRun fast = RunIdle(Speed::Fast);
    const IdleRun realtime = RunIdle(Speed::Realtime);
    EXPECT_EQ(realtime.idleEnds, fast.idleEnds);
    EXPECT_EQ(realtime.served, fast.served);
    EXPECT_EQ(realtime.irqs,
              (std::vector<Time>{20 * Millisecond, 40 * Millisecond, 60 * Millisecond}));
    EXPECT_EQ(fast.sleeps, 0u);
    EXPECT_LE(realtime.sleeps, 5u); // four events; at a 4 ms checkpoint it was 17
}

// A program that never waits, 100 ms of port reads in realtime: the virtual clock leads the
// wall clock by at most the window at every pacing point, and a sleep lets it fall behind by
// about the window, so the host sleeps about once per twice the window (at a sleep per window
// it was 25), however busy the host is.
TEST(Pacing, WorkingProgramSleepsOncePerTwiceTheWindow) {
    MachineSettings settings = MachineRig::Fast();
    settings.speed = Speed::Realtime;
    MachineRig rig(settings);
    Machine& m = *rig;
    constexpr Time Run = 100 * Millisecond;
    while (m.now() < Run)
        (void)m.in(0x80, Width::Byte);
    EXPECT_LE(m.worstLead(), Machine::PaceWindow / 1e9);
    const uint64_t mostSleeps = Run / (2 * Machine::PaceWindow - Machine::PaceMargin) + 1;
    EXPECT_LE(m.sleeps(), mostSleeps);
    EXPECT_GE(m.sleeps(), 1u);
}

// Keys from a descriptor that turns readable, as the terminal's.
class PipeKeys : public KeySource {
  public:
    explicit PipeKeys(int fd) : fd_(fd) {}
    bool poll(std::deque<char>& keys) override {
        char c;
        bool any = false;
        while (::read(fd_, &c, 1) == 1) {
            keys.push_back(c);
            any = true;
        }
        return any;
    }
    int waitDescriptor() const override { return fd_; }

  private:
    int fd_;
};

// A key typed while the program waits ends the host's sleep: it is taken long before the
// next event (the timer tick at 55 ms).
TEST(Pacing, KeyTypedDuringASleepIsTakenAtOnce) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    MachineSettings settings = MachineRig::Fast();
    settings.speed = Speed::Realtime;
    MachineRig rig(settings);
    Machine& m = *rig;
    m.setKeySource(std::make_unique<PipeKeys>(pipeFds[0]));
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(::write(pipeFds[1], "k", 1), 1);
    });
    EXPECT_EQ(m.takeKey(), 'k');
    const Time taken = m.now();
    typist.join();
    EXPECT_LT(taken, 50 * Millisecond);
    EXPECT_LE(m.sleeps(), 3u);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Clock, PortAccessCostsAMicrosecond) {
    auto session = MakeSession();
    Time before = session->machine().now();
    for (int i = 0; i < 1000; ++i)
        dos::PortInWord(0x302);
    Time spent = session->machine().now() - before;
    EXPECT_EQ(spent, 1000 * Machine::PortCost);
}

} // namespace
