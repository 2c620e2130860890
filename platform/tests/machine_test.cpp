#include "platform/tests/session_fixture.h"

#include "platform/dos.h"
#include "platform/machine/bios_timer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pcsim;
using toolkit_test::MakeSession;

namespace {

// ---------------------------------------------------------------- 8259 pair

std::vector<int> Delivered;
void RecordIrq3() {
    Delivered.push_back(3);
    dos::PortOutByte(0x20, 0x20);
}
void RecordIrq4() {
    Delivered.push_back(4);
    dos::PortOutByte(0x20, 0x20);
}
void RecordIrq10NoEoi() {
    Delivered.push_back(10);
}
void RecordIrq10() {
    Delivered.push_back(10);
    dos::PortOutByte(0xA0, 0x20);
    dos::PortOutByte(0x20, 0x20);
}
void RecordIrq11() {
    Delivered.push_back(11);
    dos::PortOutByte(0xA0, 0x20);
    dos::PortOutByte(0x20, 0x20);
}

class PicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Delivered.clear();
        session = MakeSession();
        m = &session->machine();
    }
    void settle() { dos::PortInByte(0x80); } // an operation boundary
    std::unique_ptr<Session> session;
    Machine* m = nullptr;
};

TEST_F(PicTest, MaskedLineIsLatchedAndDeliveredOnUnmask) {
    dos::SetIntVec(0x0B, &RecordIrq3);
    m->irq(3).pulse(); // IRQ 3 is masked as the BIOS leaves it
    settle();
    EXPECT_TRUE(Delivered.empty());
    EXPECT_EQ(m->masterPic().irr() & 0x08, 0x08);
    dos::PortOutByte(0x21, dos::PortInByte(0x21) & ~0x08);
    EXPECT_EQ(Delivered, std::vector<int>{3});
    dos::SetIntVec(0x0B, m->startVectors()[0x0B]);
}

TEST_F(PicTest, InServiceLineIsNotRedeliveredUntilItsEoi) {
    dos::SetIntVec(0x72, &RecordIrq10NoEoi);
    dos::PortOutByte(0xA1, dos::PortInByte(0xA1) & ~0x04);
    m->irq(10).pulse();
    settle();
    m->irq(10).pulse(); // rises again while in service: pending, then coalesced
    m->irq(10).pulse();
    settle();
    EXPECT_EQ(Delivered, std::vector<int>{10});
    EXPECT_EQ(m->slavePic().isr(), 0x04);
    EXPECT_EQ(m->masterPic().isr(), 0x04); // the cascade line is in service too
    dos::PortOutByte(0xA0, 0x20);
    settle();
    EXPECT_EQ(Delivered, std::vector<int>{10}) << "the master's EOI is still missing";
    dos::PortOutByte(0x20, 0x20);
    EXPECT_EQ(Delivered, (std::vector<int>{10, 10}));
    dos::SetIntVec(0x72, m->startVectors()[0x72]);
}

TEST_F(PicTest, FixedPriorityAndInterruptFlag) {
    dos::SetIntVec(0x0B, &RecordIrq3);
    dos::SetIntVec(0x0C, &RecordIrq4);
    dos::SetIntVec(0x72, &RecordIrq10);
    dos::SetIntVec(0x73, &RecordIrq11);
    dos::PortOutByte(0x21, dos::PortInByte(0x21) & ~0x18);
    dos::PortOutByte(0xA1, dos::PortInByte(0xA1) & ~0x0C);
    dos::DisableInterrupts();
    m->irq(4).pulse();
    m->irq(11).pulse();
    m->irq(3).pulse();
    m->irq(10).pulse();
    settle();
    EXPECT_TRUE(Delivered.empty());
    dos::EnableInterrupts();
    // The slave sits on line 2, so its lines come before 3 and 4; 10 before 11.
    EXPECT_EQ(Delivered, (std::vector<int>{10, 11, 3, 4}));
    for (int v : {0x0B, 0x0C, 0x72, 0x73})
        dos::SetIntVec(static_cast<uint8_t>(v), m->startVectors()[v]);
}

TEST(Pic8259, NonSpecificEoiClearsHighestInServiceOnly) {
    Pic8259 pic(Pic8259::Role::Master, 0x08);
    pic.write(1, 0x00);
    pic.setInput(5, true);
    EXPECT_EQ(pic.acknowledge(), 5);
    pic.setInput(1, true); // higher priority: interrupts line 5's service
    EXPECT_TRUE(pic.output());
    EXPECT_EQ(pic.acknowledge(), 1);
    EXPECT_EQ(pic.isr(), 0x22);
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
        m.spend(BiosTimer::tickTime(c.ticks) + 1);
        EXPECT_EQ(m.tickCount(), c.expected) << std::hex << c.start;
        EXPECT_EQ(m.memory().byte(Machine::MidnightFlagAddress), c.midnightFlag);
        EXPECT_EQ(dos::BiosTickWord(), static_cast<uint16_t>(c.expected));
    }
}

TEST(BiosTick, StandsStillWhileInterruptsAreOff) {
    auto session = MakeSession();
    dos::DisableInterrupts();
    for (int i = 0; i < 200000; ++i) // 200 ms of port reads
        dos::PortInByte(0x80);
    EXPECT_EQ(dos::BiosTickWord(), 0);
    dos::EnableInterrupts(); // the latched edge is served, later ones coalesced
    EXPECT_EQ(dos::BiosTickWord(), 1);
}

// ---------------------------------------------------------------- DOS memory

TEST(DosArena, FirstFitSplitsAndMerges) {
    PhysicalMemory mem;
    DosArena arena(mem, 0x1000, 0x0100, 0x2000);
    uint16_t a, b, c, largest;
    ASSERT_EQ(arena.allocate(0x100, a, largest), 0);
    ASSERT_EQ(arena.allocate(0x200, b, largest), 0);
    ASSERT_EQ(arena.allocate(0x100, c, largest), 0);
    EXPECT_EQ(a, 0x1102); // just above the program's own block
    EXPECT_EQ(b, a + 0x101);
    EXPECT_EQ(c, b + 0x201);
    ASSERT_EQ(arena.release(b), 0);
    uint16_t d;
    ASSERT_EQ(arena.allocate(0x80, d, largest), 0);
    EXPECT_EQ(d, b) << "first fit takes the low part of the freed block";
    ASSERT_EQ(arena.release(a), 0);
    ASSERT_EQ(arena.release(d), 0); // merges with a and the rest of b's block
    uint16_t e;
    ASSERT_EQ(arena.allocate(0x300, e, largest), 0);
    EXPECT_EQ(e, a);
    EXPECT_EQ(arena.release(0x1234), 9);
    uint16_t f;
    EXPECT_EQ(arena.allocate(0xF000, f, largest), 8);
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
    std::vector<uint8_t> headers() const {
        std::vector<uint8_t> bytes;
        for (const DosArena::Block& b : arena.blocks())
            for (uint32_t i = 0; i < 16; ++i)
                bytes.push_back(mem.byte(PhysicalMemory::linear(b.mcb, 0) + i));
        return bytes;
    }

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
        const uint16_t rest = static_cast<uint16_t>(segment[2] + 0x100);
        const uint32_t at =
            (c.block == 3 ? PhysicalMemory::linear(rest, 0) : header(segment[c.block])) + c.offset;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            mem.setByte(at + static_cast<uint32_t>(i), c.bytes[i]);
        PhysicalMemory trashed = mem;
        uint16_t got = 0, largest = 0xFFFF;
        EXPECT_EQ(arena.allocate(0x10, got, largest), DosArena::ArenaTrashed);
        EXPECT_EQ(got, 0) << "no block granted";
        EXPECT_EQ(arena.release(segment[0]), DosArena::ArenaTrashed);
        EXPECT_EQ(arena.release(segment[2]), DosArena::ArenaTrashed);
        std::vector<DosArena::Block> list;
        EXPECT_EQ(arena.walk(list), DosArena::ArenaTrashed);
        EXPECT_LT(arena.blocks().size(), 5u);
        EXPECT_TRUE(std::equal(trashed.at(0, PhysicalMemory::Size),
                               trashed.at(0, PhysicalMemory::Size) + PhysicalMemory::Size,
                               mem.at(0, PhysicalMemory::Size)))
            << "a broken chain is left as it is";
        mem = saved;
        EXPECT_EQ(arena.walk(list), 0);
        EXPECT_EQ(list.size(), 5u);
    }
}

TEST_F(TrashedArenaTest, IntactChainStillWorks) {
    const std::vector<uint8_t> before = headers();
    uint16_t got, largest;
    ASSERT_EQ(arena.allocate(0x100, got, largest), 0);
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
    EXPECT_NE(first >> 16, last >> 16);
    EXPECT_NE(dos::HostPointer({seg, 0}, 16384), nullptr);
    EXPECT_EQ(dos::DosFree(seg), 0);
}

// ---------------------------------------------------------------- program end

std::vector<std::string> Steps;

TEST(ProgramEnd, CheckedFailureReportsRunsExitProcsAndFails) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("first"); });
        dos::AddExitProc([] { Steps.push_back("second"); });
        dos::File f;
        dos::Rewrite(f, "Q:NOWHERE.DAT", 1); // no drive Q
        Steps.push_back("not reached");
    });
    EXPECT_EQ(code, dos::DosPathNotFound);
    EXPECT_EQ(Steps, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(session->dos().screen.text(), "Run-time error 3: path not found (Q:NOWHERE.DAT)\n");
}

TEST(ProgramEnd, HaltRunsExitProcsAndKeepsItsCode) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("cleanup"); });
        dos::Write("partial");
        dos::Halt(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
}

TEST(ProgramEnd, FailingExitProcDoesNotStopTheOthers) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("last"); });
        dos::AddExitProc([] { dos::RaiseRunTimeError(dos::RtDiskWrite, "X"); });
    });
    EXPECT_EQ(code, dos::RtDiskWrite);
    EXPECT_EQ(Steps, std::vector<std::string>{"last"});
}

// A console that fails (a closed pipe, a full disk) ends the program with one report on
// standard error; an exit procedure's write to it fails the same way, and is not told again.
TEST(ProgramEnd, FailedConsoleIsReportedOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    auto config = toolkit_test::QuietConfig();
    config.speed = pcsim::Speed::Fast;
    config.noTerminalKeys = true;
    std::string error;
    auto session = pcsim::Session::Create(config, {"TEST"}, "TEST", full, error);
    ASSERT_TRUE(session) << error;
    Steps.clear();
    testing::internal::CaptureStderr();
    int code = session->run([] {
        dos::AddExitProc([] {
            Steps.push_back("exit procedure");
            dos::WriteLn("kept this much");
        });
        for (int i = 0; i < 100000; ++i)
            dos::WriteLn("a line");
    });
    const std::string err = testing::internal::GetCapturedStderr();
    session.reset();
    std::fclose(full);
    EXPECT_EQ(code, dos::RtDiskWrite);
    EXPECT_EQ(Steps, std::vector<std::string>{"exit procedure"});
    EXPECT_EQ(err, "Run-time error 101: disk write error (console)\n");
}

void ProgramHandler() {}

TEST(ProgramEnd, VectorLeftToTheProgramIsReported) {
    auto session = MakeSession();
    session->run([] { dos::SetIntVec(0x72, &ProgramHandler); });
    ASSERT_EQ(session->vectorReport().size(), 1u);
    EXPECT_EQ(session->vectorReport()[0], "vector 72h left pointing at the program's code");
}

TEST(ProgramEnd, WaitingForAKeyThatCannotComeEndsTheProgram) {
    for (bool readKey : {false, true}) {
        auto session = MakeSession();
        Steps.clear();
        int code = session->run(readKey ? +[] { (void)dos::ReadKey(); } : +[] {
            dos::AddExitProc([] { Steps.push_back("cleanup"); });
            while (!dos::KeyPressed()) {
            }
        });
        EXPECT_EQ(code, KeysUsedUpExitCode) << "readKey " << readKey;
        if (!readKey) { // a polling loop is given its time first
            EXPECT_GE(session->machine().now(), dos::detail::KeyWaitLimit);
            EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
        }
    }
}

// A loop that works between its polls is not waiting for a key: it is never ended for the
// script being used up, and it runs at the pace of its own operations.
TEST(ProgramEnd, WorkingLoopIsNotEndedWhenTheKeysAreUsedUp) {
    auto session = MakeSession();
    int code = session->run([] {
        for (int step = 0; step < 200000; ++step) { // 5.4 virtual seconds of work
            for (int i = 0; i < 26; ++i)
                dos::PortInByte(0x379);
            if (dos::KeyPressed())
                dos::Halt(9);
        }
    });
    EXPECT_EQ(code, 0);
}

TEST(ProgramEnd, StopSignalRunsTheExitProceduresAndSaysWhichSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        auto session = MakeSession();
        session->setCatchSignals(true);
        Steps.clear();
        static int Signal;
        Signal = sig;
        int code = session->run([] {
            dos::AddExitProc([] {
                dos::PortInByte(0x80); // the exit procedures still reach the machine
                Steps.push_back("cleanup");
            });
            std::raise(Signal);
            for (;;)
                dos::PortInByte(0x80);
        });
        EXPECT_EQ(code, SignalExitCodeBase + sig);
        EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
    }
}

// ---------------------------------------------------------------- keyboard and clock

TEST(Keyboard, ScriptedKeysArriveAtTheirTimes) {
    auto config = toolkit_test::QuietConfig();
    std::string error;
    ASSERT_TRUE(ParseKeys("1.5:a,3:space", config.keys, error));
    auto session = MakeSession(config);
    Machine& m = session->machine();
    while (!dos::KeyPressed()) {
    }
    EXPECT_GE(m.now(), static_cast<Time>(1.5 * Second));
    EXPECT_LT(m.now(), static_cast<Time>(1.5 * Second) + Millisecond);
    EXPECT_EQ(dos::ReadKey(), 'a');
    EXPECT_EQ(dos::ReadKey(), ' '); // waits for it
    EXPECT_GE(m.now(), 3 * Second);
    EXPECT_FALSE(m.keysCanCome());
}

void SlowIrq3() {
    for (int i = 0; i < 100; ++i)
        dos::PortInByte(0x80);
    dos::PortOutByte(0x20, 0x20);
}

// A handler that runs inside a wait takes its own time: the clock never goes back after it.
TEST(Clock, HandlerRunDuringAWaitKeepsTimeMonotonic) {
    auto session = MakeSession();
    Machine& m = session->machine();
    dos::SetIntVec(0x0B, &SlowIrq3);
    dos::PortOutByte(0x21, dos::PortInByte(0x21) & ~0x08);
    m.irq(3).pulse();
    Time before = m.now();
    m.spend(10 * Microsecond);
    EXPECT_GE(m.now(), before + 100 * Machine::PortCost);
    Time after = m.now();
    dos::PortInByte(0x80);
    EXPECT_EQ(m.now(), after + Machine::PortCost);
    dos::SetIntVec(0x0B, m.startVectors()[0x0B]);
}

// A poll after work does not idle: each step of a work-then-poll loop costs its port
// accesses and its polls, on the virtual clock, also when a step polls twice in a row (as
// LPTRAMT at the end of a pass). Only a run of polls with nothing between is a wait.
TEST(Keyboard, PollAfterWorkCostsOnlyThePoll) {
    auto config = toolkit_test::QuietConfig();
    std::string error;
    ASSERT_TRUE(ParseKeys("100:a", config.keys, error));
    auto session = MakeSession(config);
    Machine& m = session->machine();
    (void)dos::KeyPressed();
    for (int polls : {1, 2}) {
        SCOPED_TRACE(polls);
        Time before = m.now();
        constexpr int Steps = 500, Accesses = 26; // both runs before the first BIOS tick
        for (int step = 0; step < Steps; ++step) {
            for (int i = 0; i < Accesses; ++i)
                dos::PortInByte(0x379);
            for (int poll = 0; poll < polls; ++poll)
                ASSERT_FALSE(dos::KeyPressed());
        }
        EXPECT_EQ(m.now() - before,
                  Steps * (Accesses * Machine::PortCost + polls * Machine::KeyPollCost));
    }
    // Three polls with nothing between: the third lets time run to the next device event.
    dos::PortInByte(0x379);
    (void)dos::KeyPressed();
    (void)dos::KeyPressed();
    Time idleStart = m.now();
    (void)dos::KeyPressed();
    EXPECT_GT(m.now() - idleStart, Millisecond);
}

// The terminal on standard input, as a script of what each poll finds: typed lines and keys
// come out of the one keyboard buffer.
class TypingTerminal : public KeySource {
  public:
    explicit TypingTerminal(std::vector<std::string> polls) : polls_(polls.begin(), polls.end()) {}
    bool poll(std::deque<char>& keys) override {
        if (polls_.empty())
            return false;
        keys.insert(keys.end(), polls_.front().begin(), polls_.front().end());
        polls_.pop_front();
        return true;
    }
    bool typesLines() const override { return true; }
    bool wait() override { return !polls_.empty(); } // empty: the terminal hung up

  private:
    std::deque<std::string> polls_;
};

TEST(Keyboard, TypedLinesAndKeysComeOutOfOneBufferInTheOrderTyped) {
    auto session = MakeSession();
    Machine& m = session->machine();
    m.setKeySource(std::make_unique<TypingTerminal>(
        std::vector<std::string>{"first\rse", "cond\rtoolong\r", "abX\x7f\bc\rk"}));
    EXPECT_TRUE(dos::KeyPressed()); // the program polls: the typed-ahead keys are in the buffer
    dos::Write("? ");
    EXPECT_EQ(dos::ReadLine(), "first");
    dos::Write("? ");
    EXPECT_EQ(dos::ReadLine(), "second"); // half typed ahead, the rest waited for
    EXPECT_EQ(dos::ReadLine(4), "tool");  // as much as the line holds
    Time before = m.now();
    EXPECT_EQ(dos::ReadLine(), "ac"); // DEL and backspace each take back one character
    EXPECT_EQ(m.now(), before) << "fast mode: no time runs while a line is typed";
    EXPECT_EQ(dos::ReadKey(), 'k');
    // DOS echoes the line as typed, edits included.
    EXPECT_EQ(session->dos().screen.text(), "? first\n? second\ntool\nac\n");
}

// A program that polls between its port accesses (LPTRAMT) reads the terminal about once a
// checkpoint, not once a poll, and still sees a key within a checkpoint of its typing.
TEST(Keyboard, BusyPollingReadsTheTerminalOnceACheckpoint) {
    class KeyAt : public KeySource {
      public:
        explicit KeyAt(Time at) : at_(at) {}
        bool poll(std::deque<char>& keys) override {
            ++reads;
            if (CurrentMachine().now() < at_ || sent_)
                return false;
            keys.push_back('k');
            sent_ = true;
            return true;
        }
        bool typesLines() const override { return true; }
        bool wait() override { return false; }
        int reads = 0;

      private:
        Time at_;
        bool sent_ = false;
    };
    auto session = MakeSession();
    Machine& m = session->machine();
    constexpr Time TypedAt = 50 * Millisecond;
    auto source = std::make_unique<KeyAt>(TypedAt);
    KeyAt& keys = *source;
    m.setKeySource(std::move(source));
    int polls = 0;
    do {
        dos::PortInByte(0x379);
        ++polls;
    } while (!dos::KeyPressed());
    EXPECT_GE(m.now(), TypedAt);
    EXPECT_LE(m.now(), TypedAt + Machine::PaceInterval + Machine::KeyPollCost);
    EXPECT_GT(polls, 10000);
    EXPECT_LE(keys.reads, 2 * (TypedAt / Machine::PaceInterval) + 3);
    EXPECT_EQ(dos::ReadKey(), 'k');
}

TEST(Keyboard, CtrlCOrAHangUpEndsAWaitForATypedLine) {
    struct Case {
        const char* typed;
        int exitCode;
    };
    const Case cases[] = {{"ab\x03", SignalExitCodeBase + SIGINT}, {"ab", KeysUsedUpExitCode}};
    for (const Case& c : cases) {
        auto session = MakeSession();
        session->machine().setKeySource(
            std::make_unique<TypingTerminal>(std::vector<std::string>{c.typed}));
        Steps.clear();
        EXPECT_EQ(session->run([] {
            dos::AddExitProc([] { Steps.push_back("cleanup"); });
            (void)dos::ReadLine();
            Steps.push_back("line taken");
        }),
                  c.exitCode)
            << c.typed;
        EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
    }
}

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
    dos::PortOutByte(0x20, 0x20);
}

TEST(Schedule, EventOneDeviceCausesInAnotherIsNeverLate) {
    for (Time delay : {Time{0}, 10 * Microsecond, 20 * Millisecond}) {
        auto session = MakeSession();
        Machine& m = session->machine();
        Timer3 timer(m.irq(3));
        Starter starter(timer, delay);
        m.addDevice(timer);
        m.attach(starter, 0x3F0, 0x3F0);
        dos::SetIntVec(0x0B, &NoteIrq3Time);
        dos::PortOutByte(0x21, dos::PortInByte(0x21) & ~0x08);
        Irq3At = Never;
        Time written = m.now() + Machine::PortCost; // the write happens at the access's end
        dos::PortOutByte(0x3F0, 1);
        while (Irq3At == Never && m.now() < written + Second)
            dos::Idle();
        EXPECT_EQ(Irq3At, written + delay) << "delay " << delay;
        dos::PortOutByte(0x21, dos::PortInByte(0x21) | 0x08);
        dos::SetIntVec(0x0B, m.startVectors()[0x0B]);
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
    auto session = MakeSession();
    Machine& m = session->machine();
    Fetcher fetcher(m.memory());
    m.attach(fetcher, 0x3F1, 0x3F1);
    uint8_t* word = dos::HostPointer({0x2000, 0}, 2);
    // The program writes 1, 2, 3 at about 50, 250 and 450 us, working in between.
    for (uint8_t value = 1; value <= 3; ++value) {
        *word = value;
        for (int i = 0; i < 200; ++i)
            dos::PortInByte(0x80);
    }
    dos::PortInByte(0x3F1); // the device's own port: nothing is fetched late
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
    auto session = MakeSession();
    Machine& m = session->machine();
    ThirdSecond third;
    m.addDevice(third);
    while (m.now() < 3600 * Second)
        dos::Idle();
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
        auto session = MakeSession();
        Machine& m = session->machine();
        CallCounter d;
        if (c.readsTimed)
            d.setReadsTimed();
        if (c.writesUntimed)
            d.setWritesUntimed();
        m.attach(d, 0x3F2, 0x3F2);
        for (int i = 0; i < 10; ++i)
            dos::PortInByte(0x3F2);
        EXPECT_EQ(d.calls.size(), c.readCalls) << c.readsTimed << c.writesUntimed;
        if (!d.calls.empty()) {
            EXPECT_EQ(d.calls.back(), m.now()); // at the access's own time
        }
        d.calls.clear();
        for (int i = 0; i < 10; ++i)
            dos::PortOutByte(0x3F2, 0);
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
        auto session = MakeSession();
        Machine& m = session->machine();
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
        dos::PortInByte(0x3F2);
        dos::PortInByte(0x3F2);
        const std::vector<Time> all =
            seenAtPorts ? std::vector<Time>{m.now() - Machine::PortCost} : atEvent;
        EXPECT_EQ(work.calls, all) << seenAtPorts; // once, at the first access
    }
}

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
    MachineConfig config = toolkit_test::QuietConfig();
    config.speed = speed;
    config.noTerminalKeys = true;
    config.startTicks = 0;
    Machine m(config);
    m.addDevice(std::make_unique<BiosTimer>(m.irq(0)));
    SetCurrentMachine(&m);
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
    SetCurrentMachine(nullptr);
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
    MachineConfig config = toolkit_test::QuietConfig();
    config.startTicks = 0;
    Machine m(config);
    m.addDevice(std::make_unique<BiosTimer>(m.irq(0)));
    SetCurrentMachine(&m);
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
    SetCurrentMachine(nullptr);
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
