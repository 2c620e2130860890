// --help and --version of every program: the usage, exit code 0, no machine, nothing made.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/wait.h>

using namespace toolkit_test;

namespace {

// Runs the built programs as child processes and judges them by output text, exit code and the
// files left in their working folder. One table drives the first test, which sends both switches
// to each program under settings that would show if the machine had started; a second, smaller
// table holds the help lines of the programs that ask questions. The remaining tests mark the
// limits: when the switch is an ordinary argument, and what happens when the text cannot be
// written.
struct ProgramCase {
    const char* program;
    const char* usage; // the first line of --help
};

// The name does triple duty: it picks the binary, must be the first word of --version, and must
// appear in the help as "pcsim-<name>(1)". The usage is compared with the whole first line, so an
// added argument needs a change here too.
const ProgramCase Programs[] = {
    {"rawtest", "Usage: pcsim rawtest"},
    {"rateprob", "Usage: pcsim rateprob"},
    {"recmeas", "Usage: pcsim recmeas file"},
    {"recmon", "Usage: pcsim recmon [file]"},
    {"recplay", "Usage: pcsim recplay [file]"},
    {"recamp", "Usage: pcsim recamp [factor [file]]"},
    {"reclive", "Usage: pcsim reclive [file]"},
    {"pelston", "Usage: pcsim pelston filename samplerate"},
    {"lptramt", "Usage: pcsim lptramt"},
    {"sectdump", "Usage: pcsim sectdump"},
    {"sectdmpb", "Usage: pcsim sectdmpb"},
    {"sectdmpc", "Usage: pcsim sectdmpc"},
    {"tormixel", "Usage: pcsim tormixel"},
    {"vorta", "Usage: pcsim vorta [input [listing [options]]]"},
    {"quentar", "Usage: pcsim quentar [input [listing [options]]]"},
};

// Settings that would make files at start, and one the machine would refuse: neither matters.
std::map<std::string, std::string> MachineEnv(const TempFolder& folder) {
    // The three paths lie in the folder that is later checked to be empty, so a file made at start
    // shows up there. The speed makes an ordinary start exit with 2, as the rateprob run further
    // down shows.
    return {{"PCSIM_SCREEN", folder / "screen.txt"},
            {"PCSIM_TRACE", folder / "trace.txt"},
            {"PCSIM_STATS", folder / "stats.txt"},
            {"PCSIM_SPEED", "warp"}};
}

bool Empty(const TempFolder& folder) {
    return std::filesystem::is_empty(folder.path());
}

TEST(HelpAndVersion, AnswerWithoutStartingTheMachine) {
    // regex_match needs the whole output to fit, so "rawtest (S/PDIF toolkit) 1.2.3" and one line
    // end pass, but a second line fails. The pattern takes any lower-case name; the right one is
    // checked separately.
    const std::regex version(R"([a-z0-9]+ \(S/PDIF toolkit\) [0-9]+\.[0-9]+\.[0-9]+\n)");
    for (const ProgramCase& c : Programs) {
        SCOPED_TRACE(c.program);
        if (std::string(c.program) == "tormixel" && !FileExists(BinPath(c.program)))
            continue; // built with Qt only
        TempFolder folder;
        RunResult help = RunProgram({c.program, {"--help"}, MachineEnv(folder), "", folder.path()});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.substr(0, help.out.find('\n')), c.usage);
        // The line end in front ties the heading to the start of a line, and the two blanks ask
        // for an indented example right below it.
        EXPECT_NE(help.out.find("\nExample:\n  "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("pcsim(7)"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("pcsim-" + std::string(c.program) + "(1)"), std::string::npos);
        EXPECT_NE(help.out.find("Exit:"), std::string::npos) << help.out;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        // stands alone: it points at no other text
        EXPECT_EQ(help.out.find(" above"), std::string::npos) << help.out;
        // Checked before the next run in the same folder, so a stray file is blamed on the right
        // switch.
        EXPECT_TRUE(Empty(folder));

        RunResult v = RunProgram({c.program, {"--version"}, MachineEnv(folder), "", folder.path()});
        EXPECT_EQ(v.exitCode, 0);
        EXPECT_EQ(v.err, "");
        EXPECT_TRUE(std::regex_match(v.out, version)) << v.out;
        EXPECT_EQ(v.out.substr(0, v.out.find(' ')), c.program);
        EXPECT_TRUE(Empty(folder));
    }
}

// What a program takes beyond its usage line: option letters and the questions it asks.
TEST(HelpAndVersion, NameEveryOptionAndQuestion) {
    struct Case {
        const char* program;
        std::vector<std::string> lines; // each a line of the help text, in order
    };
    const std::vector<std::string> imager = {
        "  Disk to create image for: the drive letter", "  File to save image to: a DOS file name",
        "  Starting sector (0=begin): decimal, or $ and hexadecimal digits",
        "  Number of sectors to read (0=all): the same; empty is 0"};
    const std::vector<std::string> disassembler = {
        "  a  no address labels on the instruction lines",
        "  b  no instruction bytes",
        "  c  no comment field (; and the bytes as characters)",
        "  s  nothing to the screen while the listing runs",
        "  i  the input is an Intel hex file, not a binary image",
        "  Input  file: ",
        "  Output file: ",
        "  Options: "};
    const Case cases[] = {
        {"sectdump", imager},    {"sectdmpb", imager},      {"sectdmpc", imager},
        {"vorta", disassembler}, {"quentar", disassembler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempFolder folder;
        const std::string help = RunProgram({c.program, {"--help"}, {}, "", folder.path()}).out;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            // The line end in front lets a text match only at the start of a line, though the line
            // may go on after it.
            const size_t found = help.find("\n" + line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << help;
            // Steps past the line end just matched but not the one closing that line, so a
            // directly following line is still found. The ASSERT above matters here: npos + 1
            // would wrap to 0 and restart the search.
            at = found + 1;
        }
    }
}

TEST(HelpAndVersion, AreTheProgramsOwnArgumentsBesideOthers) {
    TempFolder folder;
    // two arguments: the file name and the rate, as ever
    RunResult pelston = RunProgram({"pelston", {"--help", "48000"}, {}, "", folder.path()});
    // With a second argument "--help" is taken as the file name, and the program still exits with
    // 0, so the message is what tells the two cases apart.
    EXPECT_EQ(pelston.out, "File error.\n");
    EXPECT_EQ(pelston.exitCode, 0);
    // a near spelling is a file name
    RunResult recmeas =
        RunProgram({"recmeas", {"-help"}, {{"PCSIM_KEYS", "2:space,3:space"}}, "", folder.path()});
    EXPECT_EQ(recmeas.exitCode, 0) << recmeas.out << recmeas.err;
    // The recording itself proves that "-help" was used as a name.
    EXPECT_TRUE(FileExists(folder / "-help"));
    // and the machine's settings are read again
    RunResult rateprob = RunProgram({"rateprob", {}, {{"PCSIM_SPEED", "warp"}}, "", folder.path()});
    EXPECT_EQ(rateprob.exitCode, 2);
}

TEST(HelpAndVersion, AFailedWriteIsNoSuccess) {
    for (const char* argument : {"--help", "--version"}) {
        // Writes to /dev/full fail with "no space left". With buffered output the error may
        // surface only at the final flush, so success can't be reported before that.
        std::string command = BinPath("rawtest") + " " + argument + " >/dev/full 2>/dev/null";
        int status = std::system(command.c_str());
        // std::system gives a wait status, whose exit code means something only after a normal
        // exit. Asking for exactly 1 also rules out the shell's 127 for a command it cannot find.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << argument;
    }
}

} // namespace
