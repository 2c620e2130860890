#include "platform/tests/session_fixture.h"

#include "platform/dos/dos.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace pcsim;
using toolkit_test::MakeSession;

namespace {

// ---------------------------------------------------------------- program end

std::vector<std::string> Steps;

TEST(ProgramEnd, CheckedFailureReportsRunsExitProcsAndFails) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("first"); });
        dos::AddExitProc([] { Steps.push_back("second"); });
        dos::File f;
        dos::Rewrite(f, "Q:NOWHERE.DAT", 1); // no drive Q
        Steps.push_back("not reached");
    });
    EXPECT_EQ(code, dos::DosPathNotFound);
    EXPECT_EQ(Steps, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(session->dos().screen.text(), "Run-time error 3: path not found (Q:NOWHERE.DAT)\n");
}

TEST(ProgramEnd, HaltRunsExitProcsAndKeepsItsCode) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("cleanup"); });
        dos::Write("partial");
        dos::Halt(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
}

TEST(ProgramEnd, FailingExitProcDoesNotStopTheOthers) {
    auto session = MakeSession();
    Steps.clear();
    int code = session->run([] {
        dos::AddExitProc([] { Steps.push_back("last"); });
        dos::AddExitProc([] { dos::RaiseRunTimeError(dos::RtDiskWrite, "X"); });
    });
    EXPECT_EQ(code, dos::RtDiskWrite);
    EXPECT_EQ(Steps, std::vector<std::string>{"last"});
}

// A console that fails (a closed pipe, a full disk) ends the program with one report on
// standard error; an exit procedure's write to it fails the same way, and is not told again.
TEST(ProgramEnd, FailedConsoleIsReportedOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    auto config = toolkit_test::QuietConfig();
    config.speed = pcsim::Speed::Fast;
    config.noTerminalKeys = true;
    std::string error;
    auto session = pcsim::Session::Create(config, {"TEST"}, "TEST", full, error);
    ASSERT_TRUE(session) << error;
    Steps.clear();
    testing::internal::CaptureStderr();
    int code = session->run([] {
        dos::AddExitProc([] {
            Steps.push_back("exit procedure");
            dos::WriteLn("kept this much");
        });
        for (int i = 0; i < 100000; ++i)
            dos::WriteLn("a line");
    });
    const std::string err = testing::internal::GetCapturedStderr();
    session.reset();
    std::fclose(full);
    EXPECT_EQ(code, dos::RtDiskWrite);
    EXPECT_EQ(Steps, std::vector<std::string>{"exit procedure"});
    EXPECT_EQ(err, "Run-time error 101: disk write error (console)\n");
}

void ProgramHandler() {}

TEST(ProgramEnd, VectorLeftToTheProgramIsReported) {
    auto session = MakeSession();
    session->run([] { dos::SetIntVec(0x72, &ProgramHandler); });
    ASSERT_EQ(session->vectorReport().size(), 1u);
    EXPECT_EQ(session->vectorReport()[0], "vector 72h left pointing at the program's code");
}

TEST(ProgramEnd, WaitingForAKeyThatCannotComeEndsTheProgram) {
    for (bool readKey : {false, true}) {
        auto session = MakeSession();
        Steps.clear();
        int code = session->run(readKey ? +[] { (void)dos::ReadKey(); } : +[] {
            dos::AddExitProc([] { Steps.push_back("cleanup"); });
            while (!dos::KeyPressed()) {
            }
        });
        EXPECT_EQ(code, KeysUsedUpExitCode) << "readKey " << readKey;
        if (!readKey) { // a polling loop is given its time first
            EXPECT_GE(session->machine().now(), dos::detail::KeyWaitLimit);
            EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
        }
    }
}

// A loop that works between its polls is not waiting for a key: it is never ended for the
// script being used up, and it runs at the pace of its own operations.
TEST(ProgramEnd, WorkingLoopIsNotEndedWhenTheKeysAreUsedUp) {
    auto session = MakeSession();
    int code = session->run([] {
        for (int step = 0; step < 200000; ++step) { // 5.4 virtual seconds of work
            for (int i = 0; i < 26; ++i)
                dos::PortInByte(0x379);
            if (dos::KeyPressed())
                dos::Halt(9);
        }
    });
    EXPECT_EQ(code, 0);
}

TEST(ProgramEnd, StopSignalRunsTheExitProceduresAndSaysWhichSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        auto session = MakeSession();
        session->setCatchSignals(true);
        Steps.clear();
        static int Signal;
        Signal = sig;
        int code = session->run([] {
            dos::AddExitProc([] {
                dos::PortInByte(0x80); // the exit procedures still reach the machine
                Steps.push_back("cleanup");
            });
            std::raise(Signal);
            for (;;)
                dos::PortInByte(0x80);
        });
        EXPECT_EQ(code, SignalExitCodeBase + sig);
        EXPECT_EQ(Steps, std::vector<std::string>{"cleanup"});
    }
}

} // namespace
