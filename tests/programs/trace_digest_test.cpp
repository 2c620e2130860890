// Short fixed runs of RAWTEST and RECMEAS pinned to digests of everything they leave: the
// port trace, the file written, the final screen. A change in the machine, the card or the
// capture that moves one port access by one nanosecond, or one word in a file, shows here.
//
// To regenerate after an intended change of behaviour: run
//   build/bin/program_tests --gtest_filter='TraceDigest.*'
// and take the "actual" digests from the failures (check first that the change is meant).
#include "tests/programs/digest.h"
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace toolkit_test;

namespace {

struct TraceCase {
    const char* name;
    const char* program;
    const char* argument; // the file on drive G, or nullptr for RAWTEST's own
    const char* spdif;
    const char* keys;
    const char* diskSpeed; // bytes a second, or nullptr for instant writes
    int exitCode;
    const char* traceDigest;
    const char* fileDigest;
    const char* screenDigest;
};

const TraceCase Cases[] = {
    {"rawtest 44100 ppm first=right", "rawtest", nullptr, "tone:44100,ppm=150,first=right",
     "2.5:space", nullptr, 0, "3427b751d42ab83a", "b55cce9786ff1c65", "29f8eb0e9dde64de"},
    {"rawtest 48000 ppm", "rawtest", nullptr, "tone:48000,ppm=-80", "2:space", nullptr, 0,
     "f8f67ccad8396d5a", "bec6fe99c0687dd6", "4aa2a882b6cad0f4"},
    {"recmeas 44100 ppm first=right", "recmeas", "G:TONE.WAV", "tone:44100,ppm=-120,first=right",
     "1.5:space,3.5:space", nullptr, 0, "778f7d981ce4d46d", "eb744cd6e1abc0f0", "2bdc6244df007f15"},
    {"recmeas 48000 ppm", "recmeas", "G:TONE.WAV", "tone:48000,ppm=60", "1.5:space,3:space",
     nullptr, 0, "0ede6274ae0f64bb", "a5a2e02ad55a10c2", "ba95b6e230c774b1"},
    {"rawtest disk too slow", "rawtest", nullptr, "tone:48000", "3:space", "100000", 0,
     "788c88a3c954c0f6", "9ac3cf3b8e037fd5", "e5a1774a6b4b29c9"},
};

TEST(TraceDigest, FixedRunsLeaveTheSameTraceAndFiles) {
    for (const TraceCase& c : Cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        mkdir((folder / "g").c_str(), 0755);
        std::map<std::string, std::string> env = {
            {"PCSIM_SPDIF", c.spdif}, {"PCSIM_KEYS", c.keys}, {"PCSIM_DRIVE_G", folder / "g"},
            {"PCSIM_TICKS", "1000"},  {"PCSIM_SB", "none"},   {"PCSIM_TRACE", folder / "trace.txt"},
        };
        if (c.diskSpeed)
            env.emplace("PCSIM_DISKSPEED", c.diskSpeed);
        std::vector<std::string> args;
        if (c.argument)
            args.push_back(c.argument);
        RunResult r = RunProgram({c.program, args, env, "", folder.path()});
        ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::string trace = ReadFile(folder / "trace.txt");
        const std::string file = ReadFile(folder / (c.argument ? "g/TONE.WAV" : "g/TEST.RAW"));
        ASSERT_GT(trace.size(), 100000u);
        ASSERT_GT(file.size(), 30720u);
        EXPECT_EQ(DigestText(trace), c.traceDigest);
        EXPECT_EQ(DigestText(file), c.fileDigest);
        EXPECT_EQ(DigestText(r.screen), c.screenDigest) << r.screen;
        if (c.diskSpeed) { // the run this case is for: banks lost to a slow disk
            EXPECT_NE(r.screen.find("Overrun: "), std::string::npos) << r.screen;
        }
    }
}

} // namespace
