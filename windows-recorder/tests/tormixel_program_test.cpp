// The built tormixel started as a user would, where it must end before any window opens.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using toolkit_test::RunProgram;
using toolkit_test::RunSpec;
using toolkit_test::TempFolder;

// Starts the built program once per case, in a fresh folder and with that case's environment, and
// checks how it gives up: exit code 2, a single line on standard error and a folder still empty
// afterwards. The cases cover a display that is not set, a display that does not answer, and bad
// device settings, so a refusal has to come before any file is created. Where a case gives its
// text, the output must match it to the letter.
TEST(TormixelProgram, EndsWithOneLineWhereItCannotStart) {
    struct Case {
        std::map<std::string, std::string> env;
        // Empty leaves the wording unchecked; the exit code and the line count still apply, as for
        // the missing source file.
        std::string line;
    };
    const Case cases[] = {
        {{},
         "TORMIXEL: no display to open a window on (set DISPLAY, or "
         "QT_QPA_PLATFORM=offscreen)\n"},
        {{{"QT_QPA_PLATFORM", "offscreen"}, {"PCSIM_WAVEOUT", "speaker"}},
         "pcsim: PCSIM_WAVEOUT: expected null, wav:PATH, pulse, pulse:SINK, alsa or alsa:DEVICE, "
         "not "
         "\"speaker\"\n"},
        {{{"QT_QPA_PLATFORM", "offscreen"}, {"PCSIM_SPDIF", "wav:missing.wav"}}, ""},
        // No X server answers there (display 999's socket is nobody's).
        {{{"DISPLAY", ":999"}},
         "TORMIXEL: cannot open a window on display \":999\" (no X server there, or not for "
         "this user): start it from a terminal of the desktop, or under xvfb-run\n"},
        {{{"DISPLAY", ":999"}, {"QT_QPA_PLATFORM", "xcb"}},
         "TORMIXEL: cannot open a window on display \":999\" (no X server there, or not for "
         "this user): start it from a terminal of the desktop, or under xvfb-run\n"},
        // A line end in the name stays escaped: one line.
        {{{"DISPLAY", ":99\n9"}, {"QT_QPA_PLATFORM", "xcb"}},
         "TORMIXEL: cannot open a window on display \":99\\n9\" (no X server there, or not for "
         "this user): start it from a terminal of the desktop, or under xvfb-run\n"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        RunSpec run;
        run.program = "tormixel";
        run.env = c.env;
        run.folder = folder.path();
        auto r = RunProgram(run);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // Counting line ends catches a second message, from Qt for instance, even in the case that
        // gives no text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (!c.line.empty()) {
            EXPECT_EQ(r.err, c.line);
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << r.err;
    }
}

} // namespace
