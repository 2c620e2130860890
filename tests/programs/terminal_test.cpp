// The programs on a real terminal (tmux), in the default realtime mode unless a case says
// otherwise: answers typed ahead of their prompts, the last line at the program's end, and a
// note on standard error in the middle of a line.
#include "tests/programs/fat_volume.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/tmux_terminal.h"

#include <gtest/gtest.h>

using namespace toolkit_test;

namespace {

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxTerminal::Available())
            GTEST_SKIP() << "needs tmux";
    }
    TempFolder folder;
};

// Everything typed at once while the program shows its first prompt: each later answer is
// in the keyboard buffer before its prompt appears, and is taken there, in order.
TEST_F(Terminal, AnswersTypedAheadAreTakenInTheOrderTyped) {
    if (!HaveFatTools())
        GTEST_SKIP() << FatToolsMissing;
    std::string log;
    ASSERT_TRUE(MakeFatVolume(folder / "disk.img", 1474560, "-F 12", {20000}, log)) << log;
    WriteFile(folder / "CODE.BIN", std::string("\x02\x00\x30\x80\xFE\x22", 6));
    struct Case {
        const char* program;
        const char* firstPrompt;
        const char* typed;
        const char* written; // the file the answers name
    };
    const Case cases[] = {
        {"sectdump", "Disk to create image for", "a\rOUT.IMG\r0\r0\r", "OUT.IMG"},
        {"sectdmpb", "Disk to create image for", "a\rOUT.IMG\r0\r0\r", "OUT.IMG"},
        {"sectdmpc", "Disk to create image for", "a\rOUT.IMG\r0\r0\r", "OUT.IMG"},
        {"vorta", "Input  file :", "CODE.BIN\rCODE.LST\r\r", "CODE.LST"},
        {"quentar", "Input  file :", "CODE.BIN\rCODE.LST\r\r", "CODE.LST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::remove((folder / c.written).c_str());
        TmuxTerminal terminal(BinPath(c.program), {{"PCSIM_DISK_A", folder / "disk.img"}},
                              folder.path());
        ASSERT_TRUE(terminal.waitFor(c.firstPrompt)) << terminal.text();
        terminal.type(c.typed);
        EXPECT_EQ(terminal.waitForExit(), 0) << terminal.text();
        EXPECT_TRUE(FileExists(folder / c.written)) << terminal.text();
        if (std::string(c.written) == "OUT.IMG") { // the copy ends mid-line, after "100%"
            EXPECT_NE(terminal.text().find("... 100%\n[exit 0]"), std::string::npos)
                << terminal.text();
        }
    }
}

// A line typed at the keyboard is echoed and edited as DOS line input does it, and keys
// typed after it stay in the buffer for the program's next question.
TEST_F(Terminal, TypedLineIsEchoedOnceAndBackspaceTakesBackACharacter) {
    WriteFile(folder / "CODE.BIN", std::string("\x02\x00\x30\x80\xFE\x22", 6));
    TmuxTerminal terminal(BinPath("vorta"), {}, folder.path());
    ASSERT_TRUE(terminal.waitFor("Input  file :")) << terminal.text();
    terminal.type("CODEX\x7f.BIN\r");
    ASSERT_TRUE(terminal.waitFor("Output file :")) << terminal.text();
    terminal.type("\r\r");
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.text();
    const std::string shown = terminal.text();
    EXPECT_NE(shown.find("Input  file : CODE.BIN\nOutput file :\n"), std::string::npos) << shown;
}

// The shell's prompt, which starts at its line's start, leaves the program's last line whole:
// LPTRAMT's list of mismatches runs on along its line up to the key (SECTDUMP's "100%" is
// checked above).
TEST_F(Terminal, LastLineWithoutLineEndIsEndedAtTheProgramsEnd) {
    TmuxTerminal terminal(
        BinPath("lptramt"),
        {{"PCSIM_SPEED", "fast"},
         {"PCSIM_TICKS", "1000"}, // the pattern, and so where the list ends on its line
         {"PCSIM_LPT", "board,dead"},
         {"PCSIM_KEYS", "0.05:space"}},
        folder.path());
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.text();
    const std::string shown = terminal.text();
    // The list's last entry ("ADDRESS=PATTERN=255"), then the prompt's line.
    EXPECT_NE(shown.find("=255\n[exit 0]\n"), std::string::npos) << shown;
}

// A note given while the cursor is mid-line starts a line of its own, and the program's next
// line end adds no empty line after it.
TEST_F(Terminal, NoteMidLineStartsOnItsOwnLine) {
    TmuxTerminal terminal(BinPath("recmon") + " T.WAV",
                          {{"PCSIM_SPEED", "fast"},
                           {"PCSIM_SB", "sb16,out=alsa:nosuchdevice"},
                           {"PCSIM_KEYS", "2:a,3:b"}},
                          folder.path());
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.text();
    const std::string shown = terminal.text();
    const std::string note =
        "\nPress any key to start recording\npcsim: PCSIM_SB: no sound output ";
    const size_t at = shown.find(note);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.compare(shown.find('\n', at + note.size()), 19, "\nRecording started\n"), 0)
        << shown;
}

} // namespace
