// Bad PCSIM_* values against a built program: one line naming the variable, exit code 2,
// and nothing created.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace toolkit_test;

namespace {

// The names directly in `folder`, without descending. They are sorted because directory_iterator
// gives no fixed order and two listings are compared for equality.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each case runs the program in the same folder, and its listing must stay equal to the one taken
// before the first run. A file left by one case therefore fails the later ones too, so look at the
// first failure.
TEST(BadSetting, OneLineExitTwoAndNothingCreated) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* variable;
    };
    // 400 nines exceed the largest double, about 1.8e308, as 1e999 does in a shorter form.
    const std::string digits(400, '9');
    // Where a case sets two variables, one value is good and `variable` names the bad one. With a
    // good PCSIM_TRACE and a PCSIM_STATS of "fifo", the error must name PCSIM_STATS and trace.txt
    // must not be left behind.
    const Case cases[] = {
        {{{"PCSIM_SPEED", "quick"}}, "PCSIM_SPEED"},
        {{{"PCSIM_SPDIF", "tone:1"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_SPDIF", "wav:fifo"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_SPDIF", "raw:fifo:48000"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_SPDIF", "raw:/dev/zero"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_SPDIF", "wav:folder"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_SPDIF", "tone,rate=48000,rate=48000"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_KEYS", ""}}, "PCSIM_KEYS"},
        {{{"PCSIM_KEYS", "99999999999999999999:a"}}, "PCSIM_KEYS"},
        {{{"PCSIM_KEYS", digits + ":a"}}, "PCSIM_KEYS"},
        {{{"PCSIM_KEYS", "1e999:a"}}, "PCSIM_KEYS"},
        {{{"PCSIM_KEYS", "1000001:a"}}, "PCSIM_KEYS"},
        {{{"PCSIM_DRIVE_RR", "."}}, "PCSIM_DRIVE_RR"},
        {{{"PCSIM_DISK_", "x.img"}}, "PCSIM_DISK_"},
        {{{"PCSIM_DISK_CC", "x.img"}}, "PCSIM_DISK_CC"},
        {{{"PCSIM_DISK_1", "x.img"}}, "PCSIM_DISK_1"},
        {{{"PCSIM_MEMORY", "99999999999999999999"}}, "PCSIM_MEMORY"},
        {{{"PCSIM_TICKS", "1573040"}}, "PCSIM_TICKS"},
        {{{"PCSIM_DISKSPEED", "0"}}, "PCSIM_DISKSPEED"},
        {{{"PCSIM_TRACE", "fifo"}}, "PCSIM_TRACE"},
        {{{"PCSIM_SCREEN", "/dev/full"}}, "PCSIM_SCREEN"},
        {{{"PCSIM_SCREEN", "fifo"}}, "PCSIM_SCREEN"},
        {{{"PCSIM_STATS", "folder"}}, "PCSIM_STATS"},
        {{{"PCSIM_STATS", "nowhere/stats.txt"}}, "PCSIM_STATS"},
        {{{"PCSIM_TRACE", "trace.txt"}, {"PCSIM_STATS", "fifo"}}, "PCSIM_STATS"},
        {{{"PCSIM_TRACE", "trace.txt"}, {"PCSIM_SPDIF", "wav:missing.wav"}}, "PCSIM_SPDIF"},
        {{{"PCSIM_NOSUCH", "1"}}, "PCSIM_NOSUCH"},
        {{{"PCSIM_SB", "sb16,volume=3"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,port=22x"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,irq=9"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,dma=8"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,out=mp3:x"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,out=wav:folder"}}, "PCSIM_SB"},
        {{{"PCSIM_TRACE", "trace.txt"}, {"PCSIM_SB", "sb16,out=wav:fifo"}}, "PCSIM_SB"},
        {{{"PCSIM_SB", "sb16,out=wav:dac.wav"}, {"PCSIM_STATS", "fifo"}}, "PCSIM_STATS"},
    };
    TempFolder dir;
    // The cases name this FIFO and the folder below as files. Opening a FIFO normally blocks until
    // its other end is opened, so a program that simply opened it could hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // Taken once the FIFO and the folder exist, so both belong to the expected listing.
    const std::vector<std::string> before = Entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + std::string("=") + c.env.begin()->second);
        RunSpec spec{"rateprob", {}, c.env, "", dir.path()};
        // emplace adds a key only if it is absent, so a case that tests PCSIM_SCREEN or
        // PCSIM_SPDIF keeps its own value. The others get a good one, and screen.txt must not
        // appear either.
        spec.env.emplace("PCSIM_SCREEN", "screen.txt");
        spec.env.emplace("PCSIM_SPDIF", "none");
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 2);
        // rfind from position 0 matches only at the start, so the message has to begin with the
        // variable's name.
        EXPECT_EQ(r.err.rfind("pcsim: " + std::string(c.variable) + ": ", 0), 0u) << r.err;
        // Exactly one newline means a single, finished line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Entries(dir.path()), before);
    }
}

// The same settings, good, run the program and leave their files.
TEST(BadSetting, GoodNeighboursRun) {
    TempFolder dir;
    // The values sit next to refused ones: key time 1000000 passes where 1000001 fails, and a rate
    // given once passes where the repeated one fails.
    RunSpec spec{"rateprob",
                 {},
                 {{"PCSIM_SPDIF", "tone,rate=48000"},
                  {"PCSIM_KEYS", "1000000:a"},
                  {"PCSIM_DISK_A", "x.img"},
                  {"PCSIM_TRACE", "trace.txt"},
                  {"PCSIM_STATS", "stats.txt"},
                  {"PCSIM_SCREEN", "screen.txt"}},
                 "",
                 dir.path()};
    const RunResult r = RunProgram(spec);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The rate set for the tone has to turn up on the program's screen, which shows that the
    // setting took effect.
    EXPECT_NE(ReadFile(dir / "screen.txt").find("48000"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "trace.txt"), "");
    EXPECT_NE(ReadFile(dir / "stats.txt").find("virtual_seconds"), std::string::npos);
}

} // namespace
