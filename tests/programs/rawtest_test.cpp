// RAWTEST as a user runs it: fast mode, scripted keys, a WAV file as the S/PDIF source.
#include "tests/programs/program_runner.h"

#include "tests/programs/numbered_frames.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "platform/tests/session_fixture.h"
#include "utilities/rawtest/rawtest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace toolkit_test;

namespace {

// 7680 stereo frames of 16-bit words, which last 174.1 ms at 44100 frames a second. The expected
// bank counts below follow from this.
constexpr size_t BankBytes = 30720;

// Right-aligns the number in ten columns, as the byte count stands on the screen: 30720 gets five
// spaces before it. The size test keeps the unsigned subtraction from wrapping for longer numbers.
std::string IntToStr10(size_t v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s;
}

// Decodes the file as little-endian words; an odd last byte would be dropped, so tests that care
// about the size check it separately.
std::vector<uint16_t> Words(const std::string& bytes) {
    std::vector<uint16_t> w(bytes.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = Le16(bytes, 2 * i);
    return w;
}

// The source's interleaved words, as the card delivers them (optionally from the right word).
std::vector<uint16_t> SourceWords(const std::vector<int16_t>& samples) {
    // The conversion to unsigned keeps the bit pattern, -3 becoming 65533, so these words compare
    // directly with those from Words.
    return std::vector<uint16_t>(samples.begin(), samples.end());
}

// Holds the folder together with what was read from it, since some tests look into the folder, or
// run the program in it again, after the recording.
struct RawRun {
    TempFolder folder;
    std::vector<int16_t> source;
    RunResult result;
    std::string raw;
};

// Records the given source through a WAV file until the scripted key, "2:space" being a space at 2
// s. Modifiers are appended to the source setting, as in ",stop=1.5". Entries already in env win
// over the three set here. The source has to outlast the key, so a recording longer than the
// default 8 s needs its own.
std::unique_ptr<RawRun> RecordRaw(const std::string& keys, const std::string& modifiers = "",
                                  std::map<std::string, std::string> env = {},
                                  std::vector<int16_t> source = CountingStereo(44100 * 8)) {
    auto run = std::make_unique<RawRun>();
    run->source = std::move(source);
    WriteFile(run->folder / "source.wav", WavBytes(44100, 2, run->source));
    mkdir((run->folder / "g").c_str(), 0755);
    env.emplace("PCSIM_SPDIF", "wav:" + (run->folder / "source.wav") + modifiers);
    env.emplace("PCSIM_DRIVE_G", run->folder / "g");
    env.emplace("PCSIM_KEYS", keys);
    run->result = RunProgram({"rawtest", {}, env, "", run->folder.path()});
    run->raw = ReadFile(run->folder / "g/TEST.RAW");
    return run;
}

// Every word of the file is the source's, in order, from a frame's first word on.
void ExpectSourceWordsFrameAligned(const RawRun& run) {
    // Needs a file of at least 64 words; one bank has 15360. In a counting source left words are
    // even and right words odd, so a match cannot be off by one channel. The source repeats every
    // 65536 words, and search takes the first match, which leaves the evenness of the offset
    // unchanged.
    std::vector<uint16_t> file = Words(run.raw), source = SourceWords(run.source);
    ASSERT_FALSE(file.empty());
    auto at = std::search(source.begin(), source.end(), file.begin(), file.begin() + 64);
    ASSERT_NE(at, source.end()) << "the first words are not the source's";
    size_t offset = static_cast<size_t>(at - source.begin());
    EXPECT_EQ(offset % 2, 0u) << "the file starts in the middle of a frame";
    // Keeps the comparison below from running past the end of the source.
    ASSERT_LE(offset + file.size(), source.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), source.begin() + offset))
        << "the words differ from the source's";
}

TEST(RawTest, WritesWholeBanksOfTheSourceWords) {
    auto run = RecordRaw("2:space");
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
    EXPECT_EQ(run->result.err, "");
    size_t k = run->raw.size() / BankBytes;
    EXPECT_EQ(run->raw.size(), k * BankBytes);
    // 352800 bytes make 11.48 banks, and the unfinished twelfth is not written.
    EXPECT_EQ(k, 11u); // 2 s at 176400 bytes a second, minus the bank being filled
    ExpectSourceWordsFrameAligned(*run);
    EXPECT_EQ(run->result.screen,
              "\nWriting to G:TEST.RAW\n" + IntToStr10(k * BankBytes) + " bytes written\n");
}

// The tick word wrapping or the day ending during the recording is no lost signal.
TEST(RawTest, RecordsOnAcrossTheTickWrapAndMidnight) {
    // A BIOS day has 1573040 ticks, so the first two starts are 10 ticks and 1 tick before
    // midnight; the third is 6 ticks before the low word wraps at 65536. Three seconds are about
    // 54 ticks, so each recording crosses its boundary.
    const char* const starts[] = {"1573030", "1573039", "65530"};
    for (const char* ticks : starts) {
        SCOPED_TRACE(ticks);
        auto run = RecordRaw("3:space", "", {{"PCSIM_TICKS", ticks}});
        ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
        EXPECT_EQ(run->raw.size(), 17 * BankBytes); // 3 s, minus the bank being filled
        EXPECT_EQ(run->result.screen,
                  "\nWriting to G:TEST.RAW\n" + IntToStr10(17 * BankBytes) + " bytes written\n");
        ExpectSourceWordsFrameAligned(*run);
    }
}

TEST(RawTest, StreamStartingOnTheRightWordStaysFrameAligned) {
    // The stream's first word belongs to the right channel, so the file is aligned only if
    // recording begins at a later left word; the even offset in the check shows that.
    auto run = RecordRaw("1:x", ",first=right");
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
    ExpectSourceWordsFrameAligned(*run);
}

TEST(RawTest, KeyBeforeTheFirstBankLeavesAnEmptyFile) {
    // At 0.1 s the first bank, complete after 174.1 ms, is still being filled. The file has been
    // created by then but holds nothing.
    auto run = RecordRaw("0.1:q");
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
    EXPECT_TRUE(FileExists(run->folder / "g/TEST.RAW"));
    EXPECT_EQ(run->raw.size(), 0u);
    EXPECT_EQ(run->result.screen, "\nWriting to G:TEST.RAW\n         0 bytes written\n");
}

TEST(RawTest, RunningAgainReplacesTheFile) {
    auto first = RecordRaw("1:a");
    ASSERT_GT(first->raw.size(), 0u);
    // The key at 0.05 s ends this run before its first bank, so anything still in the file would
    // be left over from the first run.
    RunResult again = RunProgram({"rawtest",
                                  {},
                                  {{"PCSIM_SPDIF", "tone:44100"},
                                   {"PCSIM_DRIVE_G", first->folder / "g"},
                                   {"PCSIM_KEYS", "0.05:a"}},
                                  "",
                                  first->folder.path()});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(ReadFile(first->folder / "g/TEST.RAW").size(), 0u);
}

TEST(RawTest, FullDiskEndsWithTheRunTimeErrorAndTheCardDisarmed) {
    // The limit lets five banks through and only 100 bytes of the sixth. The size expected below
    // is exactly five banks, so no part of the failed write may remain. The key at 3 s comes long
    // after the error.
    auto run = RecordRaw("3:a", "", {{"PCSIM_DISKFULL", std::to_string(5 * BankBytes + 100)}});
    EXPECT_EQ(run->result.exitCode, 101);
    EXPECT_EQ(run->raw.size(), 5 * BankBytes) << "the banks written stay";
    EXPECT_NE(run->result.screen.find("\nRun-time error 101: disk write error (G:TEST.RAW)\n"),
              std::string::npos)
        << run->result.screen;
    EXPECT_EQ(run->result.err, "") << "no vector left to the program";
    ExpectSourceWordsFrameAligned(*run);
}

TEST(RawTest, MissingDriveFailsBeforeArming) {
    TempFolder folder;
    // No PCSIM_DRIVE_G is given, so the file cannot be created. The byte count is still shown
    // before the error, and the exit code is the error's number.
    RunResult r = RunProgram({"rawtest", {}, {{"PCSIM_KEYS", "1:a"}}, "", folder.path()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.screen,
              "\nWriting to G:TEST.RAW\n         0 bytes written\nRun-time error 3: path not "
              "found (G:TEST.RAW)\n");
    EXPECT_EQ(r.err, "");
}

TEST(RawTest, SlowDiskReportsTheLostBanks) {
    // 100000 bytes a second cannot keep up with 176400.
    auto run = RecordRaw("3:a", "", {{"PCSIM_DISKSPEED", "100000"}});
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
    EXPECT_NE(run->result.screen.find("Overrun: "), std::string::npos) << run->result.screen;
    EXPECT_EQ(run->raw.size() % BankBytes, 0u);
}

// The banks lost are the banks missing from the file, each told once; the file holds whole
// banks of the source in its order.
TEST(RawTest, OverrunsReportExactlyTheBanksMissing) {
    for (const DiskSpeedCase& c : DiskSpeedCases()) {
        SCOPED_TRACE(c.speed);
        // Numbered frames are needed here because the counting source repeats after 32768 frames,
        // about 0.74 s, and could not tell how long a gap is. The 22 s of source outlast the key
        // at 20 s.
        auto run =
            RecordRaw("20:a", "", {{"PCSIM_DISKSPEED", c.speed}}, NumberedStereo(44100 * 22));
        ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
        // A raw file has no header, so its frames start at byte 0. A result of -1 means that a
        // failure has already been added, and the next line ends the test.
        int64_t missing = MissingBanks(run->raw, 0);
        ASSERT_GE(missing, 0);
        EXPECT_EQ(ReportedLostBanks(run->result.screen), missing) << run->result.screen;
        // The disk exactly as fast as the stream sets neither flag: it may lose banks or not, as
        // long as the report agrees with the file.
        if (c.slower) {
            EXPECT_GT(missing, 0);
        }
        if (c.faster) {
            EXPECT_EQ(missing, 0);
        }
        // Nothing lost at the start: the file begins with the first frames after arming.
        EXPECT_LT(FrameNumber(run->raw, 0), 4096);
    }
}

TEST(RawTest, StoppedStreamEndsTheRecordingWithAMessage) {
    // The stream ends at 1.5 s, after 264600 bytes or 8.61 banks; the eight full ones stay in the
    // file. The key at 10 s is too late to be what stops the recording.
    auto run = RecordRaw("10:a", ",stop=1.5");
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
    EXPECT_NE(run->result.screen.find("No signal from the receiver card, recording stopped"),
              std::string::npos)
        << run->result.screen;
    EXPECT_EQ(run->raw.size(), 8 * BankBytes);
    ExpectSourceWordsFrameAligned(*run);
}

TEST(RawTest, BadSettingIsOneLineAndCreatesNothing) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{"PCSIM_SPEED", "slow"},
                 {"PCSIM_KEYS", "soon:a"},
                 {"PCSIM_SPDIF", "wav:/no/such.wav"},
                 {"PCSIM_DISKFULL", "-3"}};
    for (const Case& c : cases) {
        TempFolder folder;
        // Drive G exists, so a missing TEST.RAW comes from the refused setting and not from a
        // missing folder.
        mkdir((folder / "g").c_str(), 0755);
        RunResult r = RunProgram({"rawtest",
                                  {},
                                  {{c.name, c.value}, {"PCSIM_DRIVE_G", folder / "g"}},
                                  "",
                                  folder.path()});
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(folder / "g/TEST.RAW")) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// In-process, to see the keyboard buffer when the program has ended.
TEST(RawTest, StopKeyStaysInTheKeyboardBuffer) {
    TempFolder folder;
    auto config = QuietConfig();
    config.spdif = pcsim::SpdifSetting{};
    config.drives['G'] = folder.path();
    // At 44100 frames a second the fifth bank is full at 0.87 s and the sixth would be at 1.04 s,
    // so a key at 1.0 s leaves five.
    config.keys = {{1.0, 'z'}};
    auto session = MakeSession(config);
    EXPECT_EQ(session->run(&RawTest), 0);
    // The count is checked before takeKey: the program must notice the key without taking it out
    // of the buffer.
    EXPECT_EQ(session->machine().keysWaiting(), 1u);
    EXPECT_EQ(session->machine().takeKey(), 'z');
    EXPECT_EQ(ReadFile(folder / "TEST.RAW").size(), 5 * BankBytes);
}

// In-process with a lowered bank limit: the file stops growing at the limit, with one line.
TEST(RawTest, FileSizeLimitStopsTheRecording) {
    TempFolder folder;
    auto config = QuietConfig();
    config.spdif = pcsim::SpdifSetting{};
    config.drives['G'] = folder.path();
    config.keys = {{5.0, 'z'}};
    config.screenPath = folder / "screen.txt";
    auto session = MakeSession(config);
    // The limit is a global shared by the tests of this process, so it is put back right after the
    // run, before anything is checked.
    FileBankLimit = 3;
    int code = session->run(&RawTest);
    FileBankLimit = LargestFileBanks;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(folder / "TEST.RAW").size(), 3 * BankBytes);
    EXPECT_EQ(ReadFile(folder / "screen.txt"),
              "\nWriting to G:TEST.RAW\n" + IntToStr10(3 * BankBytes) +
                  " bytes written\nFile size limit reached, recording stopped\n");
    // In nanoseconds, this is one second: three banks take about 0.52 s, while the key would come
    // at 5 s.
    EXPECT_LT(session->machine().now(), 1000000000) << "stopped at the limit, not by the key";
}

// The count stays right past 2 GiB up to the limit; the limit is the largest whole number of
// banks whose size less 8 fits the RIFF size field.
TEST(RawTest, ByteCountIsRightUpToTheLimit) {
    // This is 139810 banks. One more makes 4294993920 bytes, which no longer fits 32 bits, hence
    // the 64-bit products.
    EXPECT_EQ(uint64_t{LargestFileBanks} * BankBytes, 4294963200u);
    EXPECT_LE(uint64_t{LargestFileBanks} * BankBytes - 8, 0xFFFFFFFFu);
    EXPECT_GT(uint64_t{LargestFileBanks + 1} * BankBytes - 8, 0xFFFFFFFFu);
    TempFolder folder;
    auto config = QuietConfig();
    config.screenPath = folder / "screen.txt";
    auto session = MakeSession(config);
    // Calls the display routine directly with a set count, since recording gigabytes is not needed
    // to test how they are shown.
    EXPECT_EQ(session->run([] {
        // As signed 32-bit numbers the last two would be negative, 4294963200 showing as -4096.
        // Both have ten digits and fill the column without padding.
        const uint32_t counts[] = {0, 2147483648u, 4294963200u};
        for (uint32_t count : counts) {
            BytesWritten = count;
            ShowBytesWritten();
            dos::Write(" bytes written");
            dos::WriteLn();
        }
    }),
              0);
    EXPECT_EQ(ReadFile(folder / "screen.txt"), "         0 bytes written\n"
                                               "2147483648 bytes written\n"
                                               "4294963200 bytes written\n");
}

// bench/floor_model.cpp measures the floor of RAWTEST's work with a loop of its own; it is a
// fair floor only while it does RAWTEST's work access for access. Its port trace and its file
// must be RAWTEST's for the same stream and stop key.
TEST(RawTest, TheFloorModelDoesItsWorkAccessForAccess) {
    struct Case {
        const char* rate;
        const char* ppm;
        bool firstRight;
    };
    // The second case also starts on the right word and runs off the nominal rate, so the
    // alignment step and a different timing are compared too.
    const Case cases[] = {{"44100", "0", false}, {"48000", "-80", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " ppm=" + c.ppm);
        TempFolder folder;
        mkdir((folder / "g").c_str(), 0755);
        // The fourth argument, 3, is the stop time in step with the "3:space" key given to RAWTEST
        // below; the two must be changed together.
        RunResult model = RunProgram({"floor_model",
                                      {c.rate, c.ppm, c.firstRight ? "1" : "0", "3",
                                       folder / "floor.raw", folder / "floor.trace"},
                                      {},
                                      "",
                                      folder.path()});
        ASSERT_EQ(model.exitCode, 0) << model.err;
        std::string spdif = std::string("tone:") + c.rate + ",ppm=" + c.ppm;
        if (c.firstRight)
            spdif += ",first=right";
        // The sound card setting given here replaces the default that RunProgram would add.
        RunResult raw = RunProgram({"rawtest",
                                    {},
                                    {{"PCSIM_SB", "none"},
                                     {"PCSIM_TICKS", "1000"},
                                     {"PCSIM_SPDIF", spdif},
                                     {"PCSIM_DRIVE_G", folder / "g"},
                                     {"PCSIM_KEYS", "3:space"},
                                     {"PCSIM_TRACE", folder / "rawtest.trace"}},
                                    "",
                                    folder.path()});
        ASSERT_EQ(raw.exitCode, 0) << raw.err;
        const std::string file = ReadFile(folder / "g/TEST.RAW");
        // Two empty or very short files would also be equal; 3 s give 17 banks at 44100 and 18 at
        // 48000.
        ASSERT_GT(file.size(), 10 * BankBytes);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files, each over half a
        // megabyte.
        EXPECT_TRUE(ReadFile(folder / "floor.raw") == file) << "the files differ";
        const std::string trace = ReadFile(folder / "rawtest.trace");
        ASSERT_FALSE(trace.empty());
        EXPECT_TRUE(ReadFile(folder / "floor.trace") == trace) << "the port traces differ";
    }
}

} // namespace
