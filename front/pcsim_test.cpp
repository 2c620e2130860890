// pcsim, the front command: it runs the program named, finds it beside itself, and answers
// for itself.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace toolkit_test;

namespace {

const char* const Programs[] = {"rawtest",  "rateprob", "recmeas",  "recmon",  "recplay",
                                "recamp",   "reclive",  "pelston",  "lptramt", "sectdump",
                                "sectdmpb", "sectdmpc", "tormixel", "vorta",   "quentar"};

RunResult Pcsim(std::vector<std::string> args, const TempFolder& folder,
                std::map<std::string, std::string> env = {}) {
    return RunProgram({"pcsim", std::move(args), std::move(env), "", folder.path()});
}

TEST(Pcsim, RunsTheNamedProgramWithItsArgumentsAndExitCode) {
    TempFolder folder;
    RunResult rate = Pcsim({"rateprob"}, folder, {{"PCSIM_SPDIF", "tone:48000"}});
    EXPECT_EQ(rate.exitCode, 0) << rate.err;
    EXPECT_NE(rate.out.find("48"), std::string::npos) << rate.out;
    EXPECT_EQ(rate.out,
              RunProgram({"rateprob", {}, {{"PCSIM_SPDIF", "tone:48000"}}, "", folder.path()}).out);
    // the program's own refusal passes through: exit code 2 from a bad setting
    RunResult refused = Pcsim({"rateprob"}, folder, {{"PCSIM_SPEED", "warp"}});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.rfind("pcsim: PCSIM_SPEED", 0), 0u) << refused.err;
    // arguments reach it unchanged, in upper case too
    RunResult pelston = Pcsim({"PELSTON", "MISSING.WAV", "48000"}, folder);
    EXPECT_EQ(pelston.exitCode, 0);
    EXPECT_EQ(pelston.out, "File error.\n");
    RunResult help = Pcsim({"pelston", "--help"}, folder);
    EXPECT_EQ(help.out.rfind("Usage: pcsim pelston filename samplerate\n", 0), 0u) << help.out;
}

TEST(Pcsim, ASignalReachesTheProgramItself) {
    TempFolder folder;
    const std::string out = folder / "out.txt";
    ChildSpec spec;
    spec.argv = {BinPath("pcsim"), "lptramt"};
    spec.env = {{"PCSIM_SPEED", "realtime"}};
    spec.folder = folder.path();
    spec.output = out;
    ChildProcess child(spec);
    // once LPTRAMT's screen shows, pcsim is LPTRAMT
    for (int i = 0; i < 2000 && ReadFile(out).empty(); ++i)
        usleep(5000);
    ASSERT_FALSE(ReadFile(out).empty());
    const int status = child.stop(SIGTERM);
    // the program's own end at a signal (128 + N), not a front command killed by it
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

TEST(Pcsim, AnswersForItself) {
    TempFolder folder;
    RunResult list = Pcsim({"--list"}, folder);
    EXPECT_EQ(list.exitCode, 0);
    // each program's name starts a line, its summary follows within 80 columns
    std::istringstream lines(list.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line[0] != ' ')
            names.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(Programs), std::end(Programs)));
    const bool windowBuilt = FileExists(BinPath("tormixel"));
    EXPECT_EQ(list.out.find("(not installed)") == std::string::npos, windowBuilt) << list.out;

    RunResult help = Pcsim({"--help"}, folder);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: pcsim NAME", 0), 0u) << help.out;
    RunResult version = Pcsim({"--version"}, folder);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(
        version.out,
        RunProgram({"recmeas", {"--version"}, {}, "", folder.path()}).out.replace(0, 7, "pcsim"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(Pcsim, RefusesWhatIsNoProgramInOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{}, nullptr}, // the usage, on standard error
        {{"vortex"}, "pcsim: 'vortex' is no program of the toolkit (pcsim --list names them)\n"},
        {{"../bin/pcsim"},
         "pcsim: '../bin/pcsim' is no program of the toolkit (pcsim --list "
         "names them)\n"},
        {{"pcsim"}, "pcsim: 'pcsim' is no program of the toolkit (pcsim --list names them)\n"},
        {{"re\ncmeas"},
         "pcsim: 're\\ncmeas' is no program of the toolkit (pcsim --list names "
         "them)\n"},
        {{"--lsit"}, "pcsim: '--lsit' is no program of the toolkit (pcsim --list names them)\n"},
        {{""}, "pcsim: '' is no program of the toolkit (pcsim --list names them)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        TempFolder folder;
        RunResult r = Pcsim(c.args, folder);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        if (c.err)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err.rfind("Usage: pcsim NAME", 0), 0u) << r.err;
    }
}

// A copy of pcsim in an installed layout: bin/pcsim beside libexec/spdif-toolkit/.
struct Layout {
    TempFolder root;
    std::string bin = root / "bin";
    std::string programs = root / "libexec/spdif-toolkit";
    Layout() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(programs);
        std::filesystem::copy_file(BinPath("pcsim"), bin + "/pcsim");
    }
    void Script(const std::string& folder, const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
        chmod(path.c_str(), 0755);
    }
    RunResult Run(const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
        ChildSpec spec;
        spec.argv = {bin + "/pcsim"};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env = std::move(env);
        spec.folder = root.path();
        spec.output = root / "out.txt";
        spec.errors = root / "err.txt";
        std::filesystem::remove(spec.output);
        std::filesystem::remove(spec.errors);
        const int status = ChildProcess(spec).wait();
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(spec.output);
        r.err = ReadFile(spec.errors);
        return r;
    }
};

TEST(Pcsim, TakesTheProgramsFromThePackagesFolderNeverFromPath) {
    Layout layout;
    layout.Script(layout.programs, "recmeas", "echo \"packaged $0 $*\"; exit 7");
    // the same name beside pcsim and on PATH is not taken
    layout.Script(layout.bin, "recmeas", "echo beside; exit 0");
    const std::string decoy = layout.root / "decoy";
    std::filesystem::create_directories(decoy);
    layout.Script(decoy, "vorta", "echo on PATH; exit 0");

    RunResult r = layout.Run({"recmeas", "R:A B.WAV", "-x"}, {{"PATH", decoy}});
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "packaged " + layout.programs + "/recmeas R:A B.WAV -x\n");

    // a program the package does not hold: one line, as a shell says of a missing command
    RunResult missing = layout.Run({"vorta"}, {{"PATH", decoy}});
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "pcsim: vorta is not installed (no " + layout.programs + "/vorta)\n");
    RunResult list = layout.Run({"--list"});
    auto entry = [&](const std::string& name, const std::string& next) {
        const size_t at = list.out.find("\n" + name + " ");
        return at == std::string::npos ? ""
                                       : list.out.substr(at, list.out.find("\n" + next, at) - at);
    };
    EXPECT_EQ(entry("recmeas", "recmon").find("(not installed)"), std::string::npos) << list.out;
    EXPECT_NE(entry("vorta", "quentar").find("(not installed)"), std::string::npos) << list.out;

    // there but not runnable
    chmod((layout.programs + "/recmeas").c_str(), 0644);
    RunResult denied = layout.Run({"recmeas"});
    EXPECT_EQ(denied.exitCode, 126);
    EXPECT_NE(denied.err.find("pcsim: cannot run " + layout.programs + "/recmeas"),
              std::string::npos)
        << denied.err;
}

} // namespace
