// PELSTON as a user runs it: the rate fields of an existing file rewritten in place.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace toolkit_test;

namespace {

const std::string Usage = "Use   PELSTON filename samplerate.\n"
                          "Standard samplerates are: 32000, 44100, 48000.\n";

// A 44-byte header and 300 frames of 4 bytes make 1244 bytes. Bytes 24 to 31 lie well inside, so a
// rewrite in place must leave the length as it was.
std::string Original() {
    return WavBytes(44100, 2, CountingStereo(300));
}

// The folder is the program's working folder, its drive C, so file names without a drive letter
// are looked up there. Standard input stays empty.
RunResult Pelston(const TempFolder& folder, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
    return RunProgram({"pelston", std::move(args), std::move(env), "", folder.path()});
}

struct RateCase {
    const char* text;
    // The rate, then the rate times 4, each low byte first: 48000 is BB80 hex, giving 80 BB 00 00,
    // and 192000 is 2EE00 hex, giving 00 EE 02 00.
    const char* fields; // bytes 24 to 31 afterwards
};

TEST(Pelston, RewritesTheRateFieldsAndNothingElse) {
    // The byte rate keeps only the low 32 bits of rate times 4: -1 gives -4, or FFFFFFFC;
    // 2147483647 gives the same bits; 40000000 hex gives 0.
    const RateCase cases[] = {
        {"48000", "\x80\xBB\x00\x00\x00\xEE\x02\x00"},
        {"32000", "\x00\x7D\x00\x00\x00\xF4\x01\x00"},
        {"$BB80", "\x80\xBB\x00\x00\x00\xEE\x02\x00"},
        {"  +44100", "\x44\xAC\x00\x00\x10\xB1\x02\x00"},
        {"0", "\x00\x00\x00\x00\x00\x00\x00\x00"},
        {"-1", "\xFF\xFF\xFF\xFF\xFC\xFF\xFF\xFF"},
        // no range check: the byte rate is the 32-bit product
        {"2147483647", "\xFF\xFF\xFF\x7F\xFC\xFF\xFF\xFF"},
        {"$40000000", "\x00\x00\x00\x40\x00\x00\x00\x00"},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.text);
        TempFolder folder;
        std::string before = Original();
        WriteFile(folder / "REC.WAV", before);
        // The lower-case name must find REC.WAV, and a third parameter must do no harm.
        RunResult r = Pelston(folder, {"rec.wav", c.text, "ignored"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.screen, "");
        std::string expected = before;
        // The length 8 has to be given because the fields contain zero bytes. Built from the
        // pointer alone, the string for rate 0 would be empty and the expected file 8 bytes too
        // short.
        expected.replace(24, 8, std::string(c.fields, 8));
        EXPECT_EQ(ReadFile(folder / "REC.WAV"), expected);
    }
}

TEST(Pelston, ExtendsAFileShorterThan32Bytes) {
    TempFolder folder;
    WriteFile(folder / "SHORT.WAV", "RIFF\x01\x02");
    RunResult r = Pelston(folder, {"SHORT.WAV", "48000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.screen, "");
    // The 6 old bytes stay, bytes 6 to 23 are the gap of 18 that reads as zeros, and the two
    // fields at 24 to 31 bring the file to 32 bytes.
    EXPECT_EQ(ReadFile(folder / "SHORT.WAV"),
              std::string("RIFF\x01\x02", 6) + std::string(18, '\0') +
                  std::string("\x80\xBB\x00\x00\x00\xEE\x02\x00", 8));
}

struct RefusalCase {
    const char* what;
    std::vector<std::string> args;
    std::string screen;
};

TEST(Pelston, RefusesWithItsMessagesAndChangesNothing) {
    const RefusalCase cases[] = {
        {"no parameters", {}, Usage},
        {"one parameter", {"REC.WAV"}, Usage},
        {"48k", {"REC.WAV", "48k"}, "Samplerate is no number.\n"},
        {"empty rate", {"REC.WAV", ""}, "Samplerate is no number.\n"},
        {"blank inside", {"REC.WAV", "48 000"}, "Samplerate is no number.\n"},
        {"beyond 32 bits", {"REC.WAV", "4294967296"}, "Samplerate is no number.\n"},
        {"bare dollar", {"REC.WAV", "$"}, "Samplerate is no number.\n"},
        {"missing file", {"NEW.WAV", "48000"}, "File error.\n"},
        {"unmapped drive", {"Q:REC.WAV", "48000"}, "File error.\n"},
        {"a folder", {"SUB", "48000"}, "File error.\n"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "REC.WAV", Original());
        std::filesystem::create_directory(folder / "SUB");
        RunResult r = Pelston(folder, c.args);
        // A refusal still ends with exit code 0, so only the screen text tells it from success.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.screen, c.screen);
        EXPECT_EQ(ReadFile(folder / "REC.WAV"), Original());
        EXPECT_FALSE(FileExists(folder / "NEW.WAV")) << "a missing file was created";
    }
}

// Makes a file read-only even for the super-user (whom the mode bits do not stop), and
// takes that back at the end.
class ReadOnly {
  public:
    // Access is asked after the mode change because it still grants writing to the super-user.
    // Only then is the immutable flag tried, and it counts as set only when the command returns 0.
    explicit ReadOnly(const std::string& path) : path_(path) {
        chmod(path.c_str(), 0444);
        if (access(path.c_str(), W_OK) == 0)
            immutable_ = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    // A file with the immutable flag cannot be deleted, so the flag must go before the folder is
    // cleared. Declaring the guard after its folder ensures that, as locals are destroyed in
    // reverse order.
    ~ReadOnly() {
        if (immutable_)
            (void)std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
    }
    // False when the super-user runs the test and the flag could not be set, for example on a file
    // system without it; the test is then skipped.
    bool effective() const { return immutable_ || access(path_.c_str(), W_OK) != 0; }

  private:
    std::string path_;
    bool immutable_ = false;
};

TEST(Pelston, ReadOnlyFileIsAFileError) {
    TempFolder folder;
    WriteFile(folder / "REC.WAV", Original());
    ReadOnly guard(folder / "REC.WAV");
    if (!guard.effective())
        GTEST_SKIP() << "no way to make a file read-only here";
    RunResult r = Pelston(folder, {"REC.WAV", "48000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.screen, "File error.\n");
    EXPECT_EQ(ReadFile(folder / "REC.WAV"), Original());
}

// A write that fails after the file opened is the platform's run-time error, not success.
TEST(Pelston, FailedWriteIsReportedNotDone) {
    TempFolder folder;
    WriteFile(folder / "EMPTY.WAV", "");
    // The limit of 26 falls inside the rate field at bytes 24 to 27, short of the 32 bytes the
    // rewritten file needs.
    RunResult r = Pelston(folder, {"EMPTY.WAV", "48000"}, {{"PCSIM_DISKFULL", "26"}});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.screen, "Run-time error 101: disk write error (EMPTY.WAV)\n");
}

} // namespace
