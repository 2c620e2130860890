// The built tormixel on a real X server (Xvfb), driven with xdotool as a person would: the
// connection to the display lost during a recording (the window killed, the server ending)
// still leaves a finished WAV file.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace toolkit_test;
namespace fs = std::filesystem;

constexpr uint32_t BankBytes = 63488;

bool OnPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls `done` every 50 ms, at most `tries` times.
template <class F> bool Eventually(F done, int tries = 200) {
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            text += buffer;
        pclose(p);
    }
    return text;
}

int Windows(const std::string& display, const std::string& name) {
    std::string ids =
        Output("DISPLAY=" + display + " xdotool search --name '" + name + "' 2>/dev/null");
    int n = 0;
    for (char c : ids)
        n += c == '\n';
    return n;
}

class TormixelOnX : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizers the window often misses the test's first click within the
        // bound; the normal build runs these.
        GTEST_SKIP() << "a real X server's timing is tried in the build without sanitizers";
#endif
        if (!OnPath("Xvfb") || !OnPath("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/prerequisites.sh)";
        // The server chooses a free display itself and writes its number to the pipe: two
        // servers starting side by side never take the same one. Without -noreset a server
        // whose last client leaves (each xdotool call) resets, and a program connecting then
        // is refused.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = ChildProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp", "-noreset"},
                              {}, folder / "xvfb.log");
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << ReadFile(folder / "xvfb.log");
        display = ":" + number;
        // The program starts once the server answers a client.
        ASSERT_TRUE(Eventually([&] {
            return std::system(
                       ("DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1")
                           .c_str()) == 0;
        })) << "Xvfb on "
            << display << " does not answer: " << ReadFile(folder / "xvfb.log");
    }
    void TearDown() override {
        program.stop(SIGKILL);
        server.stop(SIGTERM);
    }
    void Xdo(const std::string& args) {
        ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool " + args).c_str()), 0) << args;
    }

    // Starts a recording into T.WAV and waits until two banks are on disk.
    void StartRecording() {
        ChildSpec spec;
        spec.argv = {BinPath("tormixel")};
        spec.env = {{"DISPLAY", display},
                    {"PCSIM_SPDIF", "tone:44100"},
                    {"PCSIM_SPEED", "fast"},
                    {"PCSIM_WAVEOUT", "null"},
                    {"QT_QPA_PLATFORM", "xcb"}};
        spec.folder = folder.path();
        spec.errors = folder / "stderr";
        program = ChildProcess(spec);
        const std::string title = "Select destination filename for S/PDIF recording";
        // A loaded machine may take long to bring the first window up: a generous bound.
        ASSERT_TRUE(Eventually([&] { return Windows(display, title) == 1; }, 600))
            << "no dialog; tormixel said: " << ReadFile(folder / "stderr");
        Xdo("type --delay 10 T.WAV");
        Xdo("key Return");
        ASSERT_TRUE(Eventually([&] { return Windows(display, title) == 2; })) << "no prompt";
        Xdo("key Return");
        ASSERT_TRUE(Eventually([&] { return Windows(display, title) == 0; }));
        Xdo("search --name 'Windows S/PDIF receiver' mousemove --window %1 172 144 click 1");
        ASSERT_TRUE(Eventually([&] {
            std::error_code ec;
            return fs::file_size(folder / "T.WAV", ec) >= 2 * BankBytes && !ec;
        })) << "the recording did not start";
    }

    void WaitForEnd() {
        EXPECT_TRUE(Eventually([&] { return !program.running(); }))
            << "tormixel went on without its display";
    }

    void ExpectFinishedFile() {
        std::string wav = ReadFile(folder / "T.WAV");
        ASSERT_GE(wav.size(), 2 * BankBytes);
        EXPECT_EQ(wav.size() % BankBytes, 0u);
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        EXPECT_NE(ReadFile(folder / "stderr")
                      .find("TORMIXEL: Recording ended early: " + std::to_string(wav.size()) +
                            " bytes kept in C:\\T.WAV\n"),
                  std::string::npos)
            << ReadFile(folder / "stderr");
    }

    ChildProcess server, program;
    std::string display;
    TempFolder folder;
};

TEST_F(TormixelOnX, WindowKilledDuringARecordingFinishesTheFile) {
    StartRecording();
    Xdo("search --name 'Windows S/PDIF receiver' windowkill %1");
    WaitForEnd();
    ExpectFinishedFile();
}

TEST_F(TormixelOnX, ServerEndingDuringARecordingFinishesTheFile) {
    StartRecording();
    server.stop(SIGTERM);
    WaitForEnd();
    ExpectFinishedFile();
}

} // namespace
