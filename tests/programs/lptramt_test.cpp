// LPTRAMT against the simulated memory board: the port sequence in the trace, the pattern,
// what each fault looks like on the screen, and the key that ends it.
#include "tests/programs/program_runner.h"

#include "platform/devices/memory_board.h"
#include "platform/dos/dos.h"
#include "platform/tests/session_fixture.h"
#include "utilities/lptramt/lptramt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sstream>

using namespace toolkit_test;

namespace {

constexpr unsigned Addresses = 32768;
constexpr size_t AccessesPerAddress = 26;

// The pattern the clock-seeded generator gives for a BIOS tick count at start.
std::vector<uint8_t> PatternFor(uint32_t ticks) {
    pcsim::MachineConfig config = QuietConfig();
    config.startTicks = ticks;
    auto session = MakeSession(config);
    std::vector<uint8_t> pattern(Addresses);
    for (uint8_t& b : pattern)
        b = dos::RandomByte();
    return pattern;
}

struct Access {
    bool in;
    uint16_t port;
    uint8_t value;
    long long time = 0; // not compared
    bool operator==(const Access& o) const {
        return in == o.in && port == o.port && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %03X %02X at %lld", a.in ? "in" : "out", a.port, a.value,
                  a.time);
    return os << text;
}

// The trace's accesses to the parallel port's three registers.
std::vector<Access> PortAccesses(const std::string& trace) {
    std::vector<Access> accesses;
    std::istringstream lines(trace);
    long long time;
    std::string kind;
    unsigned port, value;
    while (lines >> time >> kind >> std::hex >> port >> value >> std::dec) {
        if (port >= 0x378 && port <= 0x37A)
            accesses.push_back(
                {kind == "inb", static_cast<uint16_t>(port), static_cast<uint8_t>(value), time});
    }
    return accesses;
}

Access Out(uint16_t port, uint8_t value) {
    return {false, port, value};
}

// One address as the tester's protocol gives it: SetAddress, WriteByte, SetAddress, ReadByte.
void AppendAddress(std::vector<Access>& v, uint16_t a, uint8_t pattern, uint8_t found) {
    for (int twice = 0; twice < 2; ++twice) {
        v.push_back(Out(0x378, a & 0xFF));
        for (uint8_t c : {0x02, 0x03, 0x02})
            v.push_back(Out(0x37A, c));
        v.push_back(Out(0x378, static_cast<uint8_t>(a >> 8)));
        for (uint8_t c : {0x06, 0x07, 0x06})
            v.push_back(Out(0x37A, c));
        if (twice == 0) {
            v.push_back(Out(0x378, pattern));
            for (uint8_t c : {0x04, 0x05, 0x04})
                v.push_back(Out(0x37A, c));
        }
    }
    v.push_back(Out(0x378, 0));
    v.push_back(Out(0x37A, 0x20));
    v.push_back(Out(0x37A, 0x21));
    v.push_back({true, 0x378, found});
    v.push_back(Out(0x37A, 0x20));
    v.push_back(Out(0x37A, 0x04));
}

void ExpectSameAccesses(const std::vector<Access>& seen, const std::vector<Access>& expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], expected[i])
            << "access " << i << " (address " << (i < 2 ? -1 : long(i - 2) / 26 % Addresses) << ")";
    }
}

// Whole passes, then the start of the next, until the key; the port left at 12.
TEST(LptRamT, PortSequenceOfEveryAddressWithTheClockSeededPattern) {
    struct Case {
        uint32_t ticks;
        const char* key;
        double keySeconds;
    };
    // One pass costs 32768 addresses of 26 accesses and a key poll: about 0.95 s.
    const Case cases[] = {{1000, "1.0:space", 1.0}, {1500000, "0.0123:q", 0.0123}};
    std::vector<uint8_t> firstPattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        TempFolder dir;
        const RunResult r = RunProgram({"lptramt",
                                        {},
                                        {{"PCSIM_TICKS", std::to_string(c.ticks)},
                                         {"PCSIM_SPDIF", "none"},
                                         {"PCSIM_KEYS", c.key},
                                         {"PCSIM_TRACE", "trace.txt"}},
                                        "",
                                        dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "\n\n"); // a good board: nothing after the two empty lines
        const std::vector<Access> seen = PortAccesses(ReadFile(dir / "trace.txt"));
        ASSERT_GE(seen.size(), 3u + AccessesPerAddress);
        ASSERT_EQ((seen.size() - 3) % AccessesPerAddress, 0u) << "an address left half done";
        const size_t tested = (seen.size() - 3) / AccessesPerAddress;

        const std::vector<uint8_t> pattern = PatternFor(c.ticks);
        std::vector<Access> expected = {Out(0x37A, 0x0C), Out(0x37A, 0x04)};
        for (size_t i = 0; i < tested; ++i) {
            const auto a = static_cast<uint16_t>(i % Addresses);
            AppendAddress(expected, a, pattern[a], pattern[a]);
        }
        expected.push_back(Out(0x37A, 0x0C));
        ExpectSameAccesses(seen, expected);

        // Address 300: low byte 0x2C with control 0x02, high byte 0x01 with control 0x06.
        if (tested > 300) {
            const size_t at = 2 + 300 * AccessesPerAddress;
            EXPECT_EQ(seen[at], Out(0x378, 0x2C));
            EXPECT_EQ(seen[at + 1], Out(0x37A, 0x02));
            EXPECT_EQ(seen[at + 4], Out(0x378, 0x01));
            EXPECT_EQ(seen[at + 5], Out(0x37A, 0x06));
        }
        // The key ended the program after the address in progress: that address began
        // before the key came (a trace time is the access's end), and the final 12 follows it.
        const auto keyTime = static_cast<long long>(c.keySeconds * 1e9);
        EXPECT_LT(seen[seen.size() - 1 - AccessesPerAddress].time - pcsim::Machine::PortCost,
                  keyTime);
        EXPECT_GE(seen.back().time, keyTime);
        if (firstPattern.empty())
            firstPattern = pattern;
        else
            EXPECT_NE(pattern, firstPattern) << "the pattern does not follow the clock";
    }
}

// What the screen shows for each kind of board, for a whole pass and the start of the next.
TEST(LptRamT, EachFaultIsListedWithItsAddressesAndValuesInTheFirstPass) {
    using Found = std::function<uint8_t(uint8_t pattern)>;
    struct Case {
        const char* lpt;
        Found found; // what the tester reads back for a pattern byte
    };
    const Case cases[] = {
        {"board", [](uint8_t p) { return p; }},
        {"board,stuck=3:1", [](uint8_t p) { return static_cast<uint8_t>(p | 0x08); }},
        {"board,stuck=6:0", [](uint8_t p) { return static_cast<uint8_t>(p & ~0x40); }},
        {"board,dead", [](uint8_t) { return uint8_t{0xFF}; }},
        {"none", [](uint8_t) { return uint8_t{0xFF}; }},   // no port: the bus default
        {"board,spp", [](uint8_t) { return uint8_t{0}; }}, // its latch: the 0 just written
        // Each byte is read back before another address is written, so aliased cells pass.
        {"board,addrstuck=14:1", [](uint8_t p) { return p; }},
        {"board,addrshort=0:9", [](uint8_t p) { return p; }},
    };
    constexpr uint32_t Ticks = 424242;
    const std::vector<uint8_t> pattern = PatternFor(Ticks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpt);
        std::string pass; // the first pass's listing
        for (unsigned a = 0; a < Addresses; ++a) {
            const uint8_t r = c.found(pattern[a]);
            if (r != pattern[a])
                pass += std::to_string(a) + "=" + std::to_string(pattern[a]) + "=" +
                        std::to_string(r) + " ";
        }
        TempFolder dir;
        const RunResult r = RunProgram({"lptramt",
                                        {},
                                        {{"PCSIM_TICKS", std::to_string(Ticks)},
                                         {"PCSIM_SPDIF", "none"},
                                         {"PCSIM_LPT", c.lpt},
                                         {"PCSIM_KEYS", "1.0:space"}},
                                        "",
                                        dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.out.substr(0, 2), "\n\n");
        // The listing runs on along the line; only the screen's wrap at 80 columns breaks it.
        std::string listing = r.out.substr(2);
        std::erase(listing, '\n');
        ASSERT_GE(listing.size(), pass.size());
        EXPECT_TRUE(listing.compare(0, pass.size(), pass) == 0)
            << "first pass differs: " << listing.substr(0, 200);
        // The second pass repeats the first, with the same pattern, up to the key.
        const std::string second = listing.substr(pass.size());
        EXPECT_TRUE(pass.compare(0, second.size(), second) == 0);
        EXPECT_TRUE(second.empty() || second.back() == ' ');
    }
}

// The key ends the program after the address in progress, stays in the buffer, and the
// control port is left at 12.
TEST(LptRamT, KeyMidPassEndsAfterTheAddressAndStaysInTheBuffer) {
    pcsim::ParallelPort port(0x378, pcsim::ParallelPort::Mode::Bidirectional,
                             std::make_unique<pcsim::MemoryBoard>());
    auto* board = static_cast<pcsim::MemoryBoard*>(port.peripheral());
    pcsim::MachineConfig config = QuietConfig();
    config.keys = {{0.4, 'q'}};
    auto session = MakeSession(config);
    session->machine().attach(port, 0x378, 0x37A);
    EXPECT_EQ(session->run(&LptRamT), 0);
    EXPECT_EQ(session->machine().keysWaiting(), 1u);
    EXPECT_EQ(dos::ReadKey(), 'q');
    EXPECT_EQ(port.control(), 0x0C);
    const uint64_t tested = board->writeCycles();
    ASSERT_GT(tested, 1000u);
    ASSERT_LT(tested, Addresses);
    // The address in progress was written and read back in full.
    EXPECT_EQ(board->latchedAddress(), tested - 1);
    EXPECT_EQ(board->cell(static_cast<uint16_t>(tested - 1)), TestPattern[tested - 1]);
    EXPECT_EQ(board->cell(static_cast<uint16_t>(tested)), 0) << "the next address was written";
    EXPECT_EQ(session->dos().screen.text(), "");
}

// A stop signal at a given virtual time, as the host would raise it.
class StopAt : public pcsim::Device {
  public:
    explicit StopAt(pcsim::Time t) { at_.arm(t); }
    const char* name() const override { return "stop"; }
    uint16_t read(uint16_t, pcsim::Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, pcsim::Width) override {}
    void advanceTo(pcsim::Time now) override {
        if (at_.due(now)) {
            flag = SIGTERM;
            at_.cancel();
        }
    }
    volatile int flag = 0;

  private:
    pcsim::Timer at_{*this, pcsim::Timer::Event};
};

// Any other way out leaves the board deselected too: a stop in the middle of an address.
TEST(LptRamT, StopSignalMidPassLeavesTheBoardDeselected) {
    pcsim::ParallelPort port(0x378, pcsim::ParallelPort::Mode::Bidirectional,
                             std::make_unique<pcsim::MemoryBoard>());
    StopAt stop(123457 * pcsim::Microsecond + 500);
    auto session = MakeSession();
    pcsim::Machine& m = session->machine();
    m.attach(port, 0x378, 0x37A);
    m.addDevice(stop);
    m.setStopFlag(&stop.flag);
    EXPECT_EQ(session->run(&LptRamT), pcsim::SignalExitCodeBase + SIGTERM);
    m.setStopFlag(nullptr);
    EXPECT_GT(static_cast<pcsim::MemoryBoard*>(port.peripheral())->writeCycles(), 1000u);
    EXPECT_EQ(port.control(), 0x0C);
}

} // namespace

// The two key polls between one pass's last address and the next pass are no wait: the next
// pass starts after the polls' own cost, with a stream on the card (its words are device
// events every few milliseconds) and without one (the BIOS tick is the next event).
TEST(LptRamT, PassEndPollsLetNoTimeRunToTheNextDeviceEvent) {
    for (const auto kind : {pcsim::SpdifSetting::Kind::Tone, pcsim::SpdifSetting::Kind::None}) {
        SCOPED_TRACE(kind == pcsim::SpdifSetting::Kind::Tone ? "tone" : "none");
        pcsim::ParallelPort port(0x378, pcsim::ParallelPort::Mode::Bidirectional,
                                 std::make_unique<pcsim::MemoryBoard>());
        pcsim::MachineConfig config = QuietConfig();
        config.spdif.kind = kind;
        config.keys = {{2.0, 'q'}}; // in the third pass
        auto session = MakeSession(config);
        pcsim::Machine& m = session->machine();
        m.attach(port, 0x378, 0x37A);
        char* text = nullptr;
        size_t size = 0;
        std::FILE* trace = open_memstream(&text, &size);
        ASSERT_NE(trace, nullptr);
        m.setTrace(trace);
        EXPECT_EQ(session->run(&LptRamT), 0);
        m.setTrace(nullptr);
        std::fclose(trace);
        std::istringstream lines{std::string(text, size)};
        std::free(text);

        // Every access with its time; the tester's own are those to the parallel port.
        struct Seen {
            long long time;
            bool tester;
        };
        std::vector<Seen> all;
        std::vector<size_t> testerAt; // index into `all` of each tester access
        long long time;
        std::string kindText;
        unsigned portNumber, value;
        while (lines >> time >> kindText >> std::hex >> portNumber >> value >> std::dec) {
            const bool tester = portNumber >= 0x378 && portNumber <= 0x37A;
            if (tester)
                testerAt.push_back(all.size());
            all.push_back({time, tester});
        }
        constexpr size_t PassAccesses = Addresses * AccessesPerAddress;
        ASSERT_GT(testerAt.size(), 2 + 2 * PassAccesses);
        for (size_t pass = 1; pass <= 2; ++pass) {
            const size_t last = testerAt[2 + pass * PassAccesses - 1];
            const size_t first = testerAt[2 + pass * PassAccesses];
            // Between them: two polls and the first access, and any interrupt routine's
            // accesses (the BIOS tick's end of interrupt).
            const long long expected =
                2 * pcsim::Machine::KeyPollCost +
                static_cast<long long>(first - last) * pcsim::Machine::PortCost;
            EXPECT_EQ(all[first].time - all[last].time, expected) << "pass " << pass;
        }
    }
}
