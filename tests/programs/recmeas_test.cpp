// RECMEAS as a user runs it: fast mode, scripted keys, a WAV file of counting frames as the
// S/PDIF source.
#include "tests/programs/program_runner.h"

#include "tests/programs/numbered_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace toolkit_test;

namespace {

constexpr size_t BankBytes = 30720;
constexpr size_t BankWords = BankBytes / 2;

std::string Count10(size_t v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s;
}

std::string Le32Text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The 44-byte header with every field as a finished recording must hold it.
std::string ExpectedHeader(uint32_t fileSize, uint32_t rate) {
    return "RIFF" + Le32Text(fileSize - 8) + "WAVEfmt " + Le32Text(16) +
           std::string("\x01\x00\x02\x00", 4) + Le32Text(rate) + Le32Text(rate * 4) +
           std::string("\x04\x00\x10\x00", 4) + "data" + Le32Text(fileSize - 44);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The rate RECMEAS printed as its sample time.
uint32_t PrintedRate(const std::string& screen) {
    size_t at = screen.find("Sample time: ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(screen.substr(at + 13)));
}

struct Recording {
    TempFolder folder;
    RunResult result;
    std::string wav; // the file written, empty when none
    bool written = false;
    std::string path() const { return folder / "OUT.WAV"; }
};

// Start key at 2 s (after the measurement); `keys` adds the rest.
std::unique_ptr<Recording> Record(int rate, const std::string& keys,
                                  std::map<std::string, std::string> env = {},
                                  const std::string& modifiers = "",
                                  std::vector<std::string> args = {"OUT.WAV"},
                                  const std::vector<int16_t>& source = {}) {
    auto r = std::make_unique<Recording>();
    WriteFile(r->folder / "source.wav",
              WavBytes(rate, 2, source.empty() ? CountingStereo(rate * 5) : source));
    env.emplace("PCSIM_SPDIF", "wav:" + (r->folder / "source.wav") + modifiers);
    env.emplace("PCSIM_KEYS", keys);
    r->result = RunProgram({"recmeas", args, env, "", r->folder.path()});
    r->written = FileExists(r->path());
    r->wav = ReadFile(r->path());
    return r;
}

// Stop key time for k banks at `rate`: halfway between bank k and bank k + 1 being complete
// after a start at 2 s.
std::string StopAfterBanks(size_t k, int rate) {
    double seconds = 2.0 + (static_cast<double>(k) * BankWords + BankWords / 2.0) / (2.0 * rate);
    return std::to_string(seconds) + ":s";
}

// The samples are the source's counting frames, whole, in order, from a left word on: left
// = 2n and right = ~2n for consecutive n (16-bit).
void ExpectCountingFrames(const std::string& wav) {
    ASSERT_GE(wav.size(), 48u);
    size_t frames = (wav.size() - 44) / 4;
    uint16_t left0 = Le16(wav, 44);
    ASSERT_EQ(left0 % 2, 0) << "the data starts on a right word";
    for (size_t i = 0; i < frames; ++i) {
        uint16_t left = Le16(wav, 44 + 4 * i), right = Le16(wav, 46 + 4 * i);
        uint16_t expected = static_cast<uint16_t>(left0 + 2 * i);
        if (left != expected || right != static_cast<uint16_t>(~expected)) {
            ADD_FAILURE() << "frame " << i << " is " << left << "/" << right << ", expected "
                          << expected << "/" << static_cast<uint16_t>(~expected);
            return;
        }
    }
}

bool HavePythonWave() {
    return std::system("python3 -c 'import wave' >/dev/null 2>&1") == 0;
}

// Channels, sample width, rate, frames and data bytes as Python's wave module reads them.
std::string PythonWaveView(const std::string& path) {
    std::string command = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'rb'); "
                          "d=w.readframes(w.getnframes()); print(w.getnchannels(), "
                          "w.getsampwidth(), w.getframerate(), w.getnframes(), len(d))\" '" +
                          path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

void ExpectPythonReads(const std::string& path, uint32_t rate, size_t dataBytes) {
    EXPECT_EQ(PythonWaveView(path), "2 2 " + std::to_string(rate) + " " +
                                        std::to_string(dataBytes / 4) + " " +
                                        std::to_string(dataBytes) + "\n");
}

struct RecordCase {
    const char* what;
    int rate;
    std::string modifiers;
    size_t banks;
    uint32_t headerRate; // 0: the measured value, far from every standard rate
};

TEST(RecMeas, RecordsWholeBanksOfTheSourceWithTheMeasuredRate) {
    const RecordCase cases[] = {
        {"48000", 48000, "", 3, 48000},
        {"44100, stream from the right word", 44100, ",first=right", 2, 44100},
        {"32000", 32000, "", 1, 32000},
        {"54000", 54000, "", 2, 0},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A key during the measurement must not start the recording.
        auto r = Record(c.rate, "0.5:x,2:space," + StopAfterBanks(c.banks, c.rate), {}, c.modifiers,
                        {"OUT.WAV", "ignored"});
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        const size_t size = c.banks * BankBytes;
        ASSERT_EQ(r->wav.size(), size);
        uint32_t rate = PrintedRate(r->result.screen);
        if (c.headerRate) {
            EXPECT_EQ(rate, c.headerRate);
        } else {
            EXPECT_GT(rate, 53000u);
            EXPECT_LT(rate, 54000u);
        }
        EXPECT_EQ(r->wav.substr(0, 44), ExpectedHeader(static_cast<uint32_t>(size), rate));
        ExpectCountingFrames(r->wav);

        std::vector<std::string> lines = Lines(r->result.screen);
        ASSERT_GE(lines.size(), 8u);
        EXPECT_EQ(lines[0], "Please wait one second, determining sampling rate ....");
        EXPECT_EQ(
            lines[1].rfind("Sample time: " + std::to_string(rate) + " samples/s (measured:", 0),
            0u);
        std::vector<std::string> tail(lines.end() - 6, lines.end());
        EXPECT_EQ(tail,
                  (std::vector<std::string>{"Press any key to start recording", "Recording started",
                                            "Press any key to stop", "", "Writing to OUT.WAV",
                                            Count10(size) + " bytes written"}));
    }
}

TEST(RecMeas, StopBeforeTheFirstBankLeavesAnEmptyValidFile) {
    auto r = Record(48000, "2:a,2.05:b");
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.err, "");
    EXPECT_EQ(r->wav, ExpectedHeader(44, 48000));
    EXPECT_NE(r->result.screen.find("\n         0 bytes written\n"), std::string::npos);
}

struct DiskFullCase {
    const char* what;
    uint64_t room;
    size_t banksKept;
};

// The write error ends the program as the platform reports it; the card is disarmed and the
// file keeps what reached the disk, with a header that says so.
TEST(RecMeas, FullDiskKeepsTheBanksWritten) {
    const DiskFullCase cases[] = {
        {"after two banks", 2 * BankBytes + 100, 2}, {"at the first bank", 1000, 0},
        {"with room for the header only", 44, 0},    {"with room for the header and a byte", 45, 0},
        {"a bank less one", BankBytes - 1, 0},
    };
    for (const DiskFullCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Record(48000, "2:a,9:b", {{"PCSIM_DISKFULL", std::to_string(c.room)}});
        EXPECT_EQ(r->result.exitCode, 101);
        EXPECT_EQ(r->result.err, "") << "a vector left to the program, or another complaint";
        const size_t size = c.banksKept ? c.banksKept * BankBytes : 44;
        ASSERT_EQ(r->wav.size(), size);
        EXPECT_EQ(r->wav.substr(0, 44), ExpectedHeader(static_cast<uint32_t>(size), 48000));
        if (c.banksKept)
            ExpectCountingFrames(r->wav);
        const std::string kept =
            c.banksKept ? std::to_string(c.banksKept * BankBytes) + " bytes kept in OUT.WAV\n"
                        : "44 bytes kept in OUT.WAV (the WAV header, no "
                          "samples)\n";
        EXPECT_NE(r->result.screen.find("Run-time error 101: disk write error (OUT.WAV)\n"
                                        "Recording ended early: " +
                                        kept),
                  std::string::npos)
            << r->result.screen;
    }
}

size_t RunTimeErrorLines(const std::string& screen) {
    size_t lines = 0;
    for (const std::string& line : Lines(screen))
        if (line.rfind("Run-time error", 0) == 0)
            ++lines;
    return lines;
}

// A file RECMEAS leaves is a WAV file whose header tells its size, or it is not there.
void ExpectValidWav(const std::string& wav, uint32_t rate) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_TRUE(wav.size() == 44 || wav.size() % BankBytes == 0) << wav.size();
    EXPECT_EQ(wav.substr(0, 44), ExpectedHeader(static_cast<uint32_t>(wav.size()), rate));
    if (wav.size() > 44)
        ExpectCountingFrames(wav);
}

struct NoRoomCase {
    const char* room;
    bool kept; // the disk takes the header at least
};

// A disk full from the start: one run-time error line, and an empty WAV file when there is
// room for its header, else no file.
TEST(RecMeas, FullDiskAtTheStartLeavesAWavFileOrNone) {
    const NoRoomCase cases[] = {{"0", false}, {"20", false}, {"43", false}, {"44", true}};
    for (const NoRoomCase& c : cases) {
        SCOPED_TRACE(c.room);
        auto r = Record(48000, "2:a,9:b", {{"PCSIM_DISKFULL", c.room}});
        EXPECT_EQ(r->result.exitCode, 101);
        EXPECT_EQ(r->result.err, "");
        EXPECT_EQ(RunTimeErrorLines(r->result.screen), 1u) << r->result.screen;
        EXPECT_NE(r->result.screen.find("Run-time error 101: disk write error (OUT.WAV)\n"),
                  std::string::npos)
            << r->result.screen;
        EXPECT_EQ(r->written, c.kept);
        if (c.kept) {
            EXPECT_EQ(r->wav, ExpectedHeader(44, 48000));
        } else {
            EXPECT_NE(r->result.screen.find(
                          "Recording ended early: no room for the WAV header, OUT.WAV removed\n"),
                      std::string::npos)
                << r->result.screen;
        }
    }
}

struct ChangedFileCase {
    const char* what;
    bool rename; // else made read-only
    std::map<std::string, std::string> env;
    int exitCode; // with the file's name no longer usable by the program
    const char* error;
};

// Renamed or made read-only during a recording in real time (another program at work): the
// recording's own handle still takes the header. One run-time error line at most, and the
// file, under whichever name, is a valid WAV file. The renaming cases, or the others.
void ExpectChangedFilesStayWavFiles(bool rename) {
    const std::string room = std::to_string(4 * BankBytes + 100);
    const ChangedFileCase cases[] = {
        {"renamed, then the stop key", true, {}, 2, "Run-time error 2: file not found (OUT.WAV)"},
        {"renamed, then a full disk",
         true,
         {{"PCSIM_DISKFULL", room}},
         101,
         "Run-time error 101: disk write error (OUT.WAV)"},
        {"made read-only, then the stop key",
         false,
         {},
         5,
         "Run-time error 5: file access denied (OUT.WAV)"},
        {"made read-only, then a full disk",
         false,
         {{"PCSIM_DISKFULL", room}},
         101,
         "Run-time error 101: disk write error (OUT.WAV)"},
    };
    // Root opens a read-only file for writing all the same.
    const bool root = geteuid() == 0;
    struct ChangedRun {
        TempFolder folder;
        RunResult result;
        bool exists = false;
        std::string wav;
    };
    // The cases run side by side, each in real time.
    std::vector<const ChangedFileCase*> chosen;
    for (const ChangedFileCase& c : cases)
        if (c.rename == rename)
            chosen.push_back(&c);
    std::vector<ChangedRun> runs(chosen.size());
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < chosen.size(); ++i) {
        done.push_back(std::async(std::launch::async, [&c = *chosen[i], &run = runs[i]] {
            const TempFolder& folder = run.folder;
            WriteFile(folder / "source.wav", WavBytes(48000, 2, CountingStereo(48000 * 4)));
            std::map<std::string, std::string> env = c.env;
            env["PCSIM_SPEED"] = "realtime";
            env["PCSIM_SPDIF"] = "wav:" + (folder / "source.wav");
            env["PCSIM_KEYS"] = "1.3:a,2.5:b";
            const std::string path = folder / "OUT.WAV", moved = folder / "MOVED.WAV";
            std::thread change([&] {
                // Once the first bank is on the disk.
                for (int tries = 0; tries < 5000; ++tries) {
                    struct stat st {};
                    if (stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(BankBytes))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (c.rename)
                    std::rename(path.c_str(), moved.c_str());
                else
                    chmod(path.c_str(), 0444);
            });
            run.result = RunProgram({"recmeas", {"OUT.WAV"}, env, "", folder.path()});
            change.join();
            run.exists = FileExists(path);
            run.wav = ReadFile(c.rename ? moved : path);
        }));
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        const ChangedFileCase& c = *chosen[i];
        SCOPED_TRACE(c.what);
        done[i].get();
        const RunResult& result = runs[i].result;
        EXPECT_EQ(result.err, "");
        bool errorDue = c.exitCode == 101 || c.rename || !root;
        EXPECT_EQ(result.exitCode, errorDue ? c.exitCode : 0) << result.screen;
        EXPECT_EQ(RunTimeErrorLines(result.screen), errorDue ? 1u : 0u) << result.screen;
        if (errorDue) {
            EXPECT_NE(result.screen.find(std::string(c.error) + "\n"), std::string::npos)
                << result.screen;
        }
        EXPECT_EQ(runs[i].exists, !c.rename);
        ExpectValidWav(runs[i].wav, 48000);
        EXPECT_GE(runs[i].wav.size(), BankBytes);
    }
}

TEST(RecMeas, FileRenamedDuringTheRecordingStaysAWavFile) {
    ExpectChangedFilesStayWavFiles(true);
}

TEST(RecMeas, FileMadeReadOnlyDuringTheRecordingStaysAWavFile) {
    ExpectChangedFilesStayWavFiles(false);
}

TEST(RecMeas, DiskTooSlowForTheStreamIsReported) {
    // 30720 bytes take 0.31 s at 100000 bytes a second; a bank lasts 0.16 s at 48000.
    auto r = Record(48000, "2:a,4:b", {{"PCSIM_DISKSPEED", "100000"}});
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_NE(r->result.screen.find("\nOverrun: 1 bank(s) lost, the disk is too slow\n"),
              std::string::npos)
        << r->result.screen;
    ASSERT_GT(r->wav.size(), 0u);
    EXPECT_EQ(r->wav.size() % BankBytes, 0u);
    EXPECT_EQ(r->wav.substr(0, 44), ExpectedHeader(static_cast<uint32_t>(r->wav.size()), 48000));

    // A disk just fast enough loses nothing and says nothing.
    auto fast = Record(48000, "2:a," + StopAfterBanks(6, 48000), {{"PCSIM_DISKSPEED", "250000"}});
    ASSERT_EQ(fast->result.exitCode, 0) << fast->result.err;
    EXPECT_EQ(fast->result.screen.find("Overrun"), std::string::npos) << fast->result.screen;
    EXPECT_EQ(fast->wav.size(), 6 * BankBytes);
    ExpectCountingFrames(fast->wav);
}

// The banks lost are the banks missing from the file, each told once; the file holds whole
// banks of the source in its order, the header in the first.
TEST(RecMeas, OverrunsReportExactlyTheBanksMissing) {
    for (const DiskSpeedCase& c : DiskSpeedCases()) {
        SCOPED_TRACE(c.speed);
        auto r = Record(44100, "2:a,22:b", {{"PCSIM_DISKSPEED", c.speed}}, "", {"OUT.WAV"},
                        NumberedStereo(44100 * 24));
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        ASSERT_GE(r->wav.size(), 44u);
        EXPECT_EQ(r->wav.substr(0, 44),
                  ExpectedHeader(static_cast<uint32_t>(r->wav.size()), 44100));
        int64_t missing = MissingBanks(r->wav, 44);
        ASSERT_GE(missing, 0);
        EXPECT_EQ(ReportedLostBanks(r->result.screen), missing) << r->result.screen;
        if (c.slower) {
            EXPECT_GT(missing, 0);
        }
        if (c.faster) {
            EXPECT_EQ(missing, 0);
        }
    }
}

TEST(RecMeas, StreamStoppingDuringTheRecordingEndsIt) {
    auto r = Record(44100, "2:a,20:b", {}, ",stop=3");
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.err, "");
    EXPECT_NE(r->result.screen.find(" bytes written\n"
                                    "No signal from the receiver card, recording stopped\n"),
              std::string::npos)
        << r->result.screen;
    ASSERT_GT(r->wav.size(), 0u);
    EXPECT_EQ(r->wav.substr(0, 44), ExpectedHeader(static_cast<uint32_t>(r->wav.size()), 44100));
    ExpectCountingFrames(r->wav);
}

// Midnight 2.2 s after the start: during the recording, after the measurement.
TEST(RecMeas, RecordsOnAcrossMidnight) {
    auto r = Record(48000, "2:a," + StopAfterBanks(8, 48000), {{"PCSIM_TICKS", "1573000"}});
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.screen.find("No signal"), std::string::npos) << r->result.screen;
    ASSERT_EQ(r->wav.size(), 8 * BankBytes);
    EXPECT_EQ(r->wav.substr(0, 44), ExpectedHeader(8 * BankBytes, 48000));
    ExpectCountingFrames(r->wav);
}

struct ReaderCase {
    const char* what;
    std::string keys;
    std::map<std::string, std::string> env;
};

// Every kind of file RECMEAS leaves behind is a WAV file to another program's reader.
TEST(RecMeas, FilesAreReadByAnIndependentReader) {
    if (!HavePythonWave())
        GTEST_SKIP() << "python3 with its wave module is not installed";
    const ReaderCase cases[] = {
        {"two banks", "2:a," + StopAfterBanks(2, 48000), {}},
        {"stopped before the first bank", "2:a,2.05:b", {}},
        {"full disk", "2:a,9:b", {{"PCSIM_DISKFULL", std::to_string(2 * BankBytes + 100)}}},
        {"full disk at the first bank", "2:a,9:b", {{"PCSIM_DISKFULL", "1000"}}},
        {"overruns", "2:a,4:b", {{"PCSIM_DISKSPEED", "100000"}}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Record(48000, c.keys, c.env);
        ASSERT_GE(r->wav.size(), 44u);
        ExpectPythonReads(r->path(), 48000, r->wav.size() - 44);
    }
}

struct EndCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string screen;
};

TEST(RecMeas, EndsCleanlyWithoutWhatItNeeds) {
    const EndCase cases[] = {
        {"no file name", {}, {}, 0, "No destination filename given, aborting.\n"},
        {"no stream",
         {"OUT.WAV"},
         {{"PCSIM_SPDIF", "none"}, {"PCSIM_KEYS", "2:a,3:b"}},
         0,
         "Please wait one second, determining sampling rate ....\n"
         "No signal from the receiver card, sampling rate not measured\n"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        RunResult result = RunProgram({"recmeas", c.args, c.env, "", folder.path()});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.screen, c.screen);
        EXPECT_FALSE(FileExists(folder / "OUT.WAV"));
    }
    // A file in a drive that is not there: the platform's error, before the card is armed.
    TempFolder folder;
    RunResult result =
        RunProgram({"recmeas", {"Q:OUT.WAV"}, {{"PCSIM_KEYS", "2:a,3:b"}}, "", folder.path()});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.screen.find("Writing to Q:OUT.WAV\n"
                                 "         0 bytes written\n"
                                 "Run-time error 3: path not found (Q:OUT.WAV)\n"),
              std::string::npos)
        << result.screen;
}

} // namespace
