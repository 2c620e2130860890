// --help and --version of every program: the usage, exit code 0, no machine, nothing made.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/wait.h>

using namespace toolkit_test;

namespace {

struct ProgramCase {
    const char* program;
    // Compared with the whole first line, not as a prefix: text added after "Usage: rawtest" on
    // that line fails the test.
    const char* usage; // the first line of --help
};

// Each name serves three times: to find the binary, to label a failure, and as the first word
// expected from --version.
const ProgramCase Programs[] = {
    {"rawtest", "Usage: rawtest"},
    {"rateprob", "Usage: rateprob"},
    {"recmeas", "Usage: recmeas file"},
    {"recmon", "Usage: recmon [file]"},
    {"recplay", "Usage: recplay [file]"},
    {"recamp", "Usage: recamp [factor [file]]"},
    {"reclive", "Usage: reclive [file]"},
    {"pelston", "Usage: pelston filename samplerate"},
    {"lptramt", "Usage: lptramt"},
    {"sectdump", "Usage: sectdump"},
    {"sectdmpb", "Usage: sectdmpb"},
    {"sectdmpc", "Usage: sectdmpc"},
    {"tormixel", "Usage: tormixel"},
    {"vorta", "Usage: vorta [input [listing [options]]]"},
    {"quentar", "Usage: quentar [input [listing [options]]]"},
};

// Settings that would make files at start, and one the machine would refuse: neither matters.
std::map<std::string, std::string> MachineEnv(const TempFolder& folder) {
    // The three paths lie inside the test's own folder, so a file made at start shows up in
    // Empty(). The speed "warp" makes a normal rateprob run exit with 2, as the next test checks,
    // so exit code 0 here means the settings were passed over.
    return {{"PCSIM_SCREEN", folder / "screen.txt"},
            {"PCSIM_TRACE", folder / "trace.txt"},
            {"PCSIM_STATS", folder / "stats.txt"},
            {"PCSIM_SPEED", "warp"}};
}

bool Empty(const TempFolder& folder) {
    return std::filesystem::is_empty(folder.path());
}

TEST(HelpAndVersion, AnswerWithoutStartingTheMachine) {
    // regex_match takes the whole output, so a second line, a missing newline or a version of only
    // two numbers fails.
    const std::regex version(R"([a-z0-9]+ \(S/PDIF toolkit\) [0-9]+\.[0-9]+\.[0-9]+\n)");
    for (const ProgramCase& c : Programs) {
        SCOPED_TRACE(c.program);
        // Only tormixel may be absent; another program that was not built fails its checks.
        if (std::string(c.program) == "tormixel" && !FileExists(BinPath(c.program)))
            continue; // built with Qt only
        // A new folder for each program, so a file left by one is not blamed on the next.
        TempFolder folder;
        RunResult help = RunProgram({c.program, {"--help"}, MachineEnv(folder), "", folder.path()});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.substr(0, help.out.find('\n')), c.usage);
        EXPECT_NE(help.out.find("Example: "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("pcsim(7)"), std::string::npos) << help.out;
        EXPECT_TRUE(Empty(folder));

        RunResult v = RunProgram({c.program, {"--version"}, MachineEnv(folder), "", folder.path()});
        EXPECT_EQ(v.exitCode, 0);
        EXPECT_EQ(v.err, "");
        EXPECT_TRUE(std::regex_match(v.out, version)) << v.out;
        // The pattern accepts any lower-case name; this ties it to the program that ran.
        EXPECT_EQ(v.out.substr(0, v.out.find(' ')), c.program);
        EXPECT_TRUE(Empty(folder));
    }
}

TEST(HelpAndVersion, AreTheProgramsOwnArgumentsBesideOthers) {
    TempFolder folder;
    // two arguments: the file name and the rate, as ever
    RunResult pelston = RunProgram({"pelston", {"--help", "48000"}, {}, "", folder.path()});
    // "--help" is taken as the file name, and the empty folder has no such file. The exit code is
    // 0 for help too, so the message is what tells the two apart.
    EXPECT_EQ(pelston.out, "File error.\n");
    EXPECT_EQ(pelston.exitCode, 0);
    // a near spelling is a file name
    RunResult recmeas =
        RunProgram({"recmeas", {"-help"}, {{"PCSIM_KEYS", "2:space,3:space"}}, "", folder.path()});
    EXPECT_EQ(recmeas.exitCode, 0) << recmeas.out << recmeas.err;
    // The recording made under that name proves the argument was not read as a request for help.
    EXPECT_TRUE(FileExists(folder / "-help"));
    // and the machine's settings are read again
    RunResult rateprob = RunProgram({"rateprob", {}, {{"PCSIM_SPEED", "warp"}}, "", folder.path()});
    EXPECT_EQ(rateprob.exitCode, 2);
}

TEST(HelpAndVersion, AFailedWriteIsNoSuccess) {
    for (const char* argument : {"--help", "--version"}) {
        // Writes to /dev/full fail with "no space left on device"; the shell drops the error
        // stream, leaving the exit code to judge by.
        std::string command = BinPath("rawtest") + " " + argument + " >/dev/full 2>/dev/null";
        int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: exit 1 arrives as 256 on Linux,
        // and WEXITSTATUS means something only after a normal exit.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << argument;
    }
}

} // namespace
