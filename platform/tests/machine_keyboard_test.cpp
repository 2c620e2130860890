#include "platform/tests/machine_rig.h"
#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <csignal>
#include <deque>
#include <string>
#include <vector>

using namespace pcsim;
using toolkit_test::MachineRig;
using toolkit_test::MakeSession;
using toolkit_test::PortIn;

namespace {

// ---------------------------------------------------------------- keyboard and clock

TEST(Keyboard, ScriptedKeysArriveAtTheirTimes) {
    MachineSettings settings = MachineRig::Fast();
    settings.keys = {{3, ' '}, {1.5, 'a'}}; // the script is sorted by time
    MachineRig rig(settings);
    Machine& m = *rig;
    while (!m.keyWaiting()) {
    }
    EXPECT_GE(m.now(), static_cast<Time>(1.5 * Second));
    EXPECT_LT(m.now(), static_cast<Time>(1.5 * Second) + Millisecond);
    EXPECT_EQ(m.takeKey(), 'a');
    EXPECT_EQ(m.takeKey(), ' '); // waits for it
    EXPECT_GE(m.now(), 3 * Second);
    EXPECT_FALSE(m.keysCanCome());
}

std::vector<std::string> Steps;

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
    MachineRig rig;
    Machine& m = *rig;
    constexpr Time TypedAt = 50 * Millisecond;
    auto source = std::make_unique<KeyAt>(TypedAt);
    KeyAt& keys = *source;
    m.setKeySource(std::move(source));
    int polls = 0;
    do {
        PortIn(0x379);
        ++polls;
    } while (!m.keyWaiting());
    EXPECT_GE(m.now(), TypedAt);
    EXPECT_LE(m.now(), TypedAt + Machine::PaceInterval + Machine::KeyPollCost);
    EXPECT_GT(polls, 10000);
    EXPECT_LE(keys.reads, 2 * (TypedAt / Machine::PaceInterval) + 3);
    EXPECT_EQ(m.takeKey(), 'k');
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

} // namespace
