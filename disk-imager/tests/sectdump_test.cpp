// SECTDUMP, SECTDMPB and SECTDMPC as a user runs them: FAT volumes made by mkfs.fat and
// filled by mcopy, the answers piped to the prompts, the image compared with the same
// sectors cut from the volume by dd.
#include "tests/programs/fat_volume.h"
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

using namespace toolkit_test;

namespace {

namespace fs = std::filesystem;

// Runs the three disk imagers as child programs against simulated drives and checks their screen,
// exit code and written file. The fixture makes the FAT volumes once for the suite and gives every
// test a new working folder. A test hands its answers to run(), which names the disk in the
// environment, and reads the result back with image(). The expected bytes come from dd through
// Cut(), so no imager is checked against its own output. The volumes have to exist before volume()
// or run() is called, which SetUp() makes sure of.
constexpr const char* Builds[] = {"sectdump", "sectdmpb", "sectdmpc"};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 0x7F may have.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Compared as the exact start of the screen. The fixed runs of 14 spaces fit the 8-letter program
// names: 13 + 14 + 8 + 12 + 14 + 13 gives a line of 74 columns.
std::string Banner(const std::string& program) {
    return "Platterscribe" + std::string(14, ' ') + Upper(program) + " disk imager" +
           std::string(14, ' ') + "Platterscribe\n\n" +
           "                  Creates an image-file of a given disk.\n\n";
}

// An empty string becomes a bare Enter, which the number prompts take as their default, while an
// empty vector gives no input at all.
std::string Answers(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The volumes, made once for all the tests.
class Imager : public ::testing::Test {
  protected:
    // googletest calls this once before the suite's first test. It cannot fail the tests from
    // here, so the outcome is left in ready_ for SetUp() to check. Without the FAT tools it
    // returns early and volumes_ stays null.
    static void SetUpTestSuite() {
        if (!HaveFatTools())
            return;
        volumes_ = new TempFolder();
        std::string log;
        const std::string dir = volumes_->path();
        // The && chain stops at the first volume that fails, so the log printed below ends with
        // the tool output of that one. The diskette's 1474560 bytes are 2880 sectors of 512.
        ready_ =
            MakeFatVolume(dir + "/diskette.img", 1474560, "-F 12 -f 2 -r 224 -s 1",
                          {300000, 500000, 12345}, log) &&
            MakeFatVolume(dir + "/fat16.img", 16u << 20, "-F 16 -s 4", {3000000, 77777}, log) &&
            MakeFatVolume(dir + "/fat32.img", 40u << 20, "-F 32 -s 1", {5000000}, log);
        if (!ready_)
            std::fprintf(stderr, "making the volumes failed:\n%s\n", log.c_str());
    }
    static void TearDownTestSuite() {
        // Also reached when the tools are missing; deleting a null pointer does nothing.
        delete volumes_;
        volumes_ = nullptr;
    }
    void SetUp() override {
        // Asked before ready_, which is false as well when the tools are missing: in the other
        // order a machine without them would report failures instead of skipped tests.
        if (!HaveFatTools())
            GTEST_SKIP() << FatToolsMissing;
        ASSERT_TRUE(ready_);
    }

    // Dereferences volumes_, so it is only for code that runs after SetUp() has let the test
    // through.
    static std::string volume(const std::string& name) { return volumes_->path() + "/" + name; }

    RunResult run(const std::string& program, const std::vector<std::string>& answers,
                  std::map<std::string, std::string> env = {}) {
        // emplace leaves a key that is already there alone, so a test's own PCSIM_DISK_A takes
        // precedence over the diskette. Assigning with [] here would silently put every test on
        // the diskette.
        env.emplace("PCSIM_DISK_A", volume("diskette.img"));
        env.emplace("PCSIM_SPDIF", "none");
        return RunProgram({program, {}, env, Answers(answers), folder.path()});
    }

    // The same sectors cut from the volume by dd.
    static std::string Cut(const std::string& image, uint64_t first, uint64_t count,
                           uint32_t sectorBytes = 512) {
        // skip and count are in units of bs, so Cut(image, 100, 50) returns bytes 51200 to 76799.
        // dd stops at the end of its input, so a range past the end gives a shorter string, which
        // then shows up as a size difference in SameBytes().
        TempFolder cut;
        std::string log;
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot be used
        // in a function that returns a string.
        EXPECT_TRUE(RunTool(
            "dd if='" + image + "' of='" + cut / "cut" + "' bs=" + std::to_string(sectorBytes) +
                " skip=" + std::to_string(first) + " count=" + std::to_string(count),
            log))
            << log;
        return ReadFile(cut / "cut");
    }

    std::string image(const std::string& name = "OUT.IMG") const { return ReadFile(folder / name); }

    // googletest constructs the fixture anew for each test, so files never pass from one test to
    // another. The cases looped over inside one test do share the folder, and those that check for
    // a missing file have to mind what an earlier case left.
    TempFolder folder;
    // Owned by the suite: created in SetUpTestSuite(), deleted in TearDownTestSuite(). Static
    // because the fixture object itself lives for one test only.
    static inline TempFolder* volumes_ = nullptr;
    static inline bool ready_ = false;
};

// Byte strings compared without printing them: their sizes and the first difference.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (got == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    // Stops at the end of the shorter string when one is the beginning of the other: 512 bytes
    // against a matching 1024 report the first difference at byte 512.
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes, expected " << expected.size()
                                         << "; first difference at byte " << at;
}

// The percentages the copy wrote, in order: each is three columns and three backspaces.
std::vector<int> Percentages(const std::string& out) {
    std::vector<int> values;
    // Behind the dots come one space, three blank columns and the percent sign; the four
    // backspaces put the cursor back on the first blank column, so later numbers overwrite the
    // columns and the sign stays.
    const std::string start = "...    %\b\b\b\b";
    size_t at = out.find(start);
    if (at == std::string::npos)
        return values;
    at += start.size();
    // The length test comes first so that compare and substr stay inside the text. The loop ends
    // at the first six characters that are not a number with its backspaces, such as a message
    // after the copy. stoi skips the leading blanks of a value like "  2".
    while (at + 6 <= out.size() && out.compare(at + 3, 3, "\b\b\b") == 0) {
        values.push_back(std::stoi(out.substr(at, 3)));
        at += 6;
    }
    return values;
}

// The size line's number, read back from its groups of three digits; 0 if malformed.
uint64_t SizeShown(const std::string& screen) {
    std::smatch m;
    // The first group has one to three digits and the others exactly three, so "1.474.560" matches
    // and "1474.560" does not. The 0 returned for a mismatch cannot pass for a real size, as the
    // tests compare it with volumes that are not empty.
    const std::regex line("  Size            : ([0-9]{1,3}(\\.[0-9]{3})*) bytes\n");
    if (!std::regex_search(screen, m, line))
        return 0;
    // The match holds iterators into screen, so the digits are copied out before the dots are
    // removed.
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    return std::stoull(digits);
}

TEST_F(Imager, DisketteWholeAsTheBootSectorGivesIt) {
    // SECTDMPC is left out because it prints another sector count and orders the parameter lines
    // differently.
    for (const char* program : {"sectdump", "sectdmpb"}) {
        SCOPED_TRACE(program);
        const RunResult r = run(program, {"a", "out.img", "", ""});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The whole screen is compared here, so a change to any prompt or to its spacing shows up
        // in this test. The screen has the backspaces applied, which is why only the last
        // percentage is seen; the earlier ones are in r.out.
        EXPECT_EQ(r.screen, Banner(program) + "Disk to create image for         : a\n"
                                              "\n"
                                              "Drive A parameters:\n"
                                              "  Clusters        : 2880\n"
                                              "  Sectors/cluster : 1\n"
                                              "  Sectors         : 2880\n"
                                              "  Bytes/sector    : 512\n"
                                              "  Size            : 1.474.560 bytes\n"
                                              "File to save image to            : out.img\n"
                                              "Starting sector (0=begin)        :\n"
                                              "Number of sectors to read (0=all):\n"
                                              "Writing to destination ... 100%\n");
        EXPECT_TRUE(SameBytes(image("out.img"), Cut(volume("diskette.img"), 0, 2880)));
        EXPECT_EQ(image("out.img").size(), 1474560u);
        const std::vector<int> p = Percentages(r.out);
        ASSERT_EQ(p.size(), 45u); // 45 reads of 64 sectors
        // The values are cut, not rounded: after three reads 192 of 2880 sectors are 6.67 percent
        // and show as 6, after five 320 are 11.1 and show as 11.
        EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 5), (std::vector<int>{2, 4, 6, 8, 11}));
        EXPECT_EQ(p.back(), 100);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    }
}

// SECTDMPC counts only the data clusters: 2847 sectors from sector 0.
TEST_F(Imager, DisketteAsTheDriveDataGivesIt) {
    // The volume has 1 boot sector, two FATs of 9 sectors and 14 sectors for the 224 root entries,
    // 33 in all, which leaves 2880 - 33 = 2847. As the copy still starts at sector 0, the last 33
    // sectors of the volume are not in the image.
    const RunResult r = run("sectdmpc", {"A", "OUT.IMG", "", ""});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.screen, Banner("sectdmpc") + "Disk to create image for         : A\n"
                                             "\n"
                                             "Drive A parameters:\n"
                                             "  Clusters        : 2847\n"
                                             "  Sectors         : 2847\n"
                                             "  Sectors/cluster : 1\n"
                                             "  Bytes/sector    : 512\n"
                                             "  Size            : 1.457.664 bytes\n"
                                             "\n"
                                             "File to save image to            : OUT.IMG\n"
                                             "Starting sector (0=begin)        :\n"
                                             "Number of sectors to read (0=all):\n"
                                             "Writing to destination ... 100%\n");
    EXPECT_TRUE(SameBytes(image(), Cut(volume("diskette.img"), 0, 2847)));
    // 44 full reads cover 2816 sectors and a last one takes the other 31.
    EXPECT_EQ(Percentages(r.out).size(), 45u);
}

TEST_F(Imager, Fat16AndFat32VolumesImagedWhole) {
    struct Case {
        const char* volume;
        const char* program;
        uint32_t reportedSectorsPerCluster; // FAT32: the old call's larger clusters
    };
    // The FAT32 volume is made with one sector per cluster but is reported with two: 40 MiB are
    // 81920 sectors, more than a 16-bit cluster count can hold, while half of that fits.
    const Case cases[] = {{"fat16.img", "sectdmpb", 4}, {"fat32.img", "sectdump", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        FatLayout layout;
        std::string log;
        ASSERT_TRUE(ReadFatLayout(volume(c.volume), layout, log)) << log;
        const RunResult r =
            run(c.program, {"a", "out.img", "0", "0"}, {{"PCSIM_DISK_A", volume(c.volume)}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Taken from the volume's own layout, so that the expected text follows whatever total
        // mkfs.fat wrote.
        const uint32_t sectors = layout.totalSectors;
        // Searched for as one run of lines, which checks their order too. The cluster count is the
        // sector total divided by the reported cluster size, not the number of data clusters.
        EXPECT_NE(
            r.screen.find("Drive A parameters:\n  Clusters        : " +
                          std::to_string(sectors / c.reportedSectorsPerCluster) +
                          "\n  Sectors/cluster : " + std::to_string(c.reportedSectorsPerCluster) +
                          "\n  Sectors         : " + std::to_string(sectors) +
                          "\n  Bytes/sector    : 512\n"),
            std::string::npos)
            << r.screen;
        EXPECT_EQ(SizeShown(r.screen), uint64_t{sectors} * 512) << r.screen;
        EXPECT_TRUE(SameBytes(image("out.img"), Cut(volume(c.volume), 0, sectors)));
    }
    // SECTDMPC on FAT32: the drive data as a DOS that knows FAT32 answers the old call.
    const RunResult r =
        run("sectdmpc", {"a", "c32.img", "100", "50"}, {{"PCSIM_DISK_A", volume("fat32.img")}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("  Sectors/cluster : 2\n"), std::string::npos) << r.screen;
    // The second number is a count and not an end, so 50 sectors from 100 are sectors 100 to 149.
    EXPECT_TRUE(SameBytes(image("c32.img"), Cut(volume("fat32.img"), 100, 50)));
}

// Every build, the same range rules: the answers as typed, the file made or not.
TEST_F(Imager, RangeAnswersTakenOrRefused) {
    // For the cases that copy, from and sectors are the range the program should work out from the
    // typed text; for the refused ones they are unused and left at 0.
    struct Case {
        const char* first;
        const char* count;
        const char* message; // nullptr: the copy runs
        uint32_t from, sectors;
    };
    // A range is good as long as first + count is at most 2880: 2000 and 880 pass, 2000 and 881 do
    // not. An empty count takes the rest, 2880 - 5 = 2875. "$" marks hexadecimal, so $10 is 16.
    // Text that is no number, or too big for 32 bits, gets an "Invalid" message; a readable number
    // outside the disk gets "too small or too large". 1 + 2147483647 passes the signed 32-bit
    // maximum and has to be refused all the same.
    const Case cases[] = {
        {"2879", "1", nullptr, 2879, 1},
        {"2000", "880", nullptr, 2000, 880},
        {"0", " 10", nullptr, 0, 10},
        {"", "7", nullptr, 0, 7},
        {"$10", "$20", nullptr, 16, 32},
        {"  +5", "", nullptr, 5, 2875},
        {"2879", "2", "Ending sector too small or too large.", 0, 0},
        {"2000", "881", "Ending sector too small or too large.", 0, 0},
        {"100", "-5", "Ending sector too small or too large.", 0, 0},
        {"1", "2147483647", "Ending sector too small or too large.", 0, 0},
        {"2880", "", "Starting sector too small or too large.", 0, 0},
        {"-1", "", "Starting sector too small or too large.", 0, 0},
        {"$FFFFFFFF", "", "Starting sector too small or too large.", 0, 0},
        {"x", "", "Invalid starting sector.", 0, 0},
        {" ", "", "Invalid starting sector.", 0, 0},
        {"99999999999", "", "Invalid starting sector.", 0, 0},
        {"0", "10x", "Invalid number of sectors to read sector.", 0, 0},
        {"0", "1 0", "Invalid number of sectors to read sector.", 0, 0},
    };
    for (const char* program : {"sectdump", "sectdmpb"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + " '" + c.first + "' '" + c.count + "'");
            // Without this the image of an earlier good case would still be there when a refused
            // case checks that no file was made.
            fs::remove(folder / "OUT.IMG");
            const RunResult r = run(program, {"a", "OUT.IMG", c.first, c.count});
            // A refused answer also ends with exit code 0, so only the screen text tells the
            // outcomes apart.
            EXPECT_EQ(r.exitCode, 0) << r.err;
            if (c.message) {
                // The newline in front makes sure the message is a whole line of its own and not
                // the tail of a longer one.
                EXPECT_TRUE(r.screen.ends_with(std::string("\n") + c.message + "\n")) << r.screen;
                EXPECT_FALSE(FileExists(folder / "OUT.IMG"));
                continue;
            }
            EXPECT_TRUE(SameBytes(image(), Cut(volume("diskette.img"), c.from, c.sectors)));
            const std::vector<int> p = Percentages(r.out);
            ASSERT_FALSE(p.empty());
            // A copy of a single sector ends at 0 percent, not 100.
            EXPECT_EQ(p.back(), c.sectors == 1 ? 0 : 100);
            // Rounded up to whole reads of 64 sectors: 10 sectors take 1 read, 880 take 14 and
            // 2875 take 45.
            EXPECT_EQ(p.size(), (c.sectors + 63) / 64);
        }
    }
}

TEST_F(Imager, DriveAndNameAnswersRefused) {
    struct Case {
        std::vector<std::string> answers;
        std::string message;
    };
    // The length is judged before the letter, and the letter before the drive. Blanks are not
    // trimmed, so " a" counts as two characters, and the UTF-8 letter of two bytes gets the same
    // message. Each list of answers ends at the one that is refused.
    const Case cases[] = {
        {{""}, "Incorrect name entry, use one character only."},
        {{"AB"}, "Incorrect name entry, use one character only."},
        {{" a"}, "Incorrect name entry, use one character only."},
        {{"\xC3\xA4"}, "Incorrect name entry, use one character only."},
        {{"1"}, "Incorrect name entry, use identifiers like A, B, C etc only."},
        {{":"}, "Incorrect name entry, use identifiers like A, B, C etc only."},
        {{"q"}, "Drive Q does not exist or is not present."},
        {{"c"}, "Drive C does not exist or is not present."}, // a folder, no disk
        {{"a", ""}, "No destination filename specified."},
    };
    for (const char* program : Builds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.message);
            const RunResult r = run(program, c.answers);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.screen.ends_with("\n" + c.message + "\n")) << r.screen;
            EXPECT_EQ(r.err, "");
        }
    }
    // No answers at all: standard input at its end reads as empty lines.
    const RunResult r = run("sectdump", {});
    EXPECT_TRUE(r.screen.ends_with("one character only.\n")) << r.screen;
}

TEST_F(Imager, FileThatCannotBeCreated) {
    // The volume's own image through drive C: the disk's source is never written.
    fs::copy_file(volume("diskette.img"), folder / "DISK.IMG");
    // Kept to show after all the runs that the disk's own file has not changed by a byte.
    const std::string before = ReadFile(folder / "DISK.IMG");
    // Three ways to fail: a folder that does not exist, a drive that does not exist, and the file
    // behind drive A itself, typed in lower case to show that the match ignores case. The message
    // repeats the name as typed.
    const std::pair<const char*, const char*> names[] = {
        {"NOPE\\OUT.IMG", "Error creating output file 'NOPE\\OUT.IMG'."},
        {"Q:OUT.IMG", "Error creating output file 'Q:OUT.IMG'."},
        {"disk.img", "Error creating output file 'disk.img'."},
    };
    for (const char* program : Builds) {
        for (const auto& [name, message] : names) {
            SCOPED_TRACE(std::string(program) + " " + name);
            const RunResult r =
                run(program, {"a", name, "", ""}, {{"PCSIM_DISK_A", folder / "DISK.IMG"}});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.screen.ends_with(std::string("\n") + message + "\n")) << r.screen;
        }
    }
    EXPECT_EQ(ReadFile(folder / "DISK.IMG"), before);
}

// Ctrl-C ends the copy after the chunk in progress; the chunks written stay. Writes take a
// tenth of a second each, so the key at 0.35 s is seen after the fourth chunk.
TEST_F(Imager, CtrlCStopsAfterTheChunkInProgress) {
    struct Case {
        const char* keys;
        uint32_t chunks; // in the file
        bool interrupted;
    };
    // A chunk is 64 * 512 = 32768 bytes, a tenth of the 327680 set as the disk speed. The fourth
    // write runs from 0.3 to 0.4 s, so a key at 0.35 s falls within it. Other keys neither stop
    // the copy nor hide a later Ctrl-C.
    const Case cases[] = {
        {"0.35:ctrl-c", 4, true},
        {"0.15:x,0.25:space,0.35:ctrl-c", 4, true},
        {"0.15:x,0.25:q", 45, false},
    };
    for (const char* program : {"sectdump", "sectdmpc"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.keys);
            const RunResult r = run(program, {"a", "OUT.IMG", "", ""},
                                    {{"PCSIM_DISKSPEED", "327680"}, {"PCSIM_KEYS", c.keys}});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // 45 chunks of 64 would be 2880 sectors, but SECTDMPC stops at 2847, its last chunk
            // being short.
            const uint32_t sectors =
                std::min(c.chunks * 64, std::string(program) == "sectdmpc" ? 2847u : 2880u);
            EXPECT_TRUE(SameBytes(image(), Cut(volume("diskette.img"), 0, sectors)));
            // The 8 percent are those of the fourth chunk: 256 sectors are 8.9 percent of 2880 and
            // 8.99 of 2847, both cut to 8.
            if (c.interrupted)
                EXPECT_TRUE(r.screen.ends_with("\nWriting to destination ...   8%\nInterrupted\n"))
                    << r.screen;
            else
                EXPECT_TRUE(r.screen.ends_with("\nWriting to destination ... 100%\n")) << r.screen;
        }
    }
}

// A failed read: its chunk is not written, the file keeps the chunks before it.
TEST_F(Imager, BadSectorAndShortImage) {
    TempFolder cut;
    const std::string shortImage = cut / "short.img";
    // Cut to 1000 sectors, while the boot sector copied along still states 2880. The program
    // therefore starts a full copy and fails in the sixteenth chunk, with 15 * 64 = 960 sectors
    // written.
    WriteFile(shortImage, ReadFile(volume("diskette.img")).substr(0, 1000 * 512));
    struct Case {
        const char* program;
        std::string disk;
        const char* end; // the screen's last line
        uint32_t sectors;
    };
    // The chunk with the lowest bad sector decides: 100 lies in sectors 64 to 127, so 64 are kept,
    // and 130 lies in 128 to 191, so 128 are kept although 2000-2010 is listed first. SECTDMPC
    // reports a number where the others give words.
    const Case cases[] = {
        {"sectdump", volume("diskette.img") + ",bad=100",
         "Writing to destination ... Data error "
         "(bad CRC)",
         64},
        {"sectdmpb", volume("diskette.img") + ",bad=2000-2010+130",
         "Writing to destination ... Data error (bad CRC)", 128},
        {"sectdmpc", volume("diskette.img") + ",bad=100", "Writing to destination ... Error 4100",
         64},
        {"sectdump", shortImage, "Writing to destination ... Requested sector not found", 960},
        {"sectdmpc", shortImage, "Writing to destination ... Error 1032", 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.disk);
        // OUT.IMG is not removed between the cases, so the 64 sectors expected after a case of 128
        // also show that an older, longer file is replaced and not just overwritten at its start.
        const RunResult r = run(c.program, {"a", "OUT.IMG", "", ""}, {{"PCSIM_DISK_A", c.disk}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.screen.ends_with(std::string("\n") + c.end + "\n")) << r.screen;
        EXPECT_TRUE(SameBytes(image(), Cut(volume("diskette.img"), 0, c.sectors)));
    }
    // A bad boot sector: the boot-sector builds cannot take the drive's parameters.
    for (const char* program : {"sectdump", "sectdmpb"}) {
        const RunResult r =
            run(program, {"a"}, {{"PCSIM_DISK_A", volume("diskette.img") + ",bad=0"}});
        // Only the drive is answered, as the program ends before it asks for a file name.
        EXPECT_TRUE(r.screen.ends_with("a\nData error (bad CRC)\nError retrieving disk information "
                                       "(retry/reset system).\n"))
            << r.screen;
    }
}

TEST_F(Imager, FullDestinationDiskKeepsWhatWasWritten) {
    for (const char* program : Builds) {
        SCOPED_TRACE(program);
        // Three chunks take 98304 bytes, so just 1696 bytes of the fourth fit. The screen already
        // shows that chunk's 8 percent when the error is reported.
        const RunResult r = run(program, {"a", "OUT.IMG", "", ""}, {{"PCSIM_DISKFULL", "100000"}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.screen.ends_with(
            "\nWriting to destination ...   8%\nError occured during writing destination.\n"))
            << r.screen;
        // The part of the fourth chunk that did fit stays in the file, so the image is exactly
        // 100000 bytes long and not cut back to whole chunks.
        EXPECT_TRUE(SameBytes(image(), Cut(volume("diskette.img"), 0, 2880).substr(0, 100000)));
    }
}

// Disks no build can read a cluster at a time, or that are no FAT volume: a clear line, no
// file, no read past the buffer.
TEST_F(Imager, DisksThatCannotBeImaged) {
    TempFolder disks;
    std::string log;
    // 128 sectors of 512 bytes make a cluster of 65536 bytes, twice the largest size the programs
    // accept.
    ASSERT_TRUE(MakeFatVolume(disks / "big.img", 300u << 20, "-F 16 -s 128", {}, log)) << log;
    WriteFile(disks / "random.img", RandomBytes(64 * 512, 99));
    WriteFile(disks / "empty.img", "");
    WriteFile(disks / "cd.iso", std::string(100 * 2048, '\0'));
    const std::string cluster =
        "Drive A cluster size of 65536 bytes not supported (at most 32768).";
    struct Case {
        const char* program;
        std::string disk;
        std::vector<std::string> answers;
        std::string end;
    };
    // SECTDMPC finds the cluster too large only after all the prompts, so its case needs the full
    // set of answers. The "a" and newline in front of other messages show that no parameters were
    // printed before them. The CD's size is 65535 * 2048 = 134215680, worked out from the reported
    // count and not from the 100 sectors in the file.
    const Case cases[] = {
        {"sectdump", disks / "big.img", {"a"}, "a\n" + cluster},
        {"sectdmpb", disks / "big.img", {"a"}, "a\n" + cluster},
        {"sectdmpc", disks / "big.img", {"a", "OUT.IMG", "", ""}, "(0=all):\n" + cluster},
        {"sectdump", disks / "random.img", {"a"}, "a\nDrive A does not exist or is not present."},
        {"sectdmpc", disks / "random.img", {"a"}, "a\nDrive A does not exist or is not present."},
        {"sectdmpb", disks / "empty.img", {"a"}, "a\nDrive A does not exist or is not present."},
        {"sectdmpc",
         disks / "cd.iso,cdrom",
         {"a"},
         "Drive A parameters:\n  Clusters        : 65535\n  Sectors         : 65535\n"
         "  Sectors/cluster : 1\n  Bytes/sector    : 2048\n  Size            : 134.215.680 "
         "bytes\n\nDrive A number of clusters incorrect (CD-ROM?)."},
        {"sectdump",
         disks / "cd.iso,cdrom",
         {"a"},
         "a\nDrive A boot sector incorrect (0 bytes per sector, the drive has 2048)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.disk);
        const RunResult r = run(c.program, c.answers, {{"PCSIM_DISK_A", c.disk}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.screen.ends_with(c.end + "\n")) << r.screen;
        EXPECT_FALSE(FileExists(folder / "OUT.IMG"));
    }
}

// A volume of 2^31 bytes or more shows its whole size.
TEST_F(Imager, SizeOfTwoGibibytesAndMore) {
    TempFolder disks;
    std::string log;
    ASSERT_TRUE(MakeFatVolume(disks / "large.img", 3ull << 30, "-F 32", {}, log)) << log;
    FatLayout layout;
    ASSERT_TRUE(ReadFatLayout(disks / "large.img", layout, log)) << log;
    const uint64_t bytes = uint64_t{layout.totalSectors} * 512;
    // Guards the test itself: a volume below 2^31 bytes would not show whether the size survives a
    // signed 32-bit limit.
    ASSERT_GT(bytes, 1ull << 31);
    // Sector 6291000 starts at byte 3220992000, so the read position lies beyond 2^31 too, not
    // only the size shown.
    const RunResult r = run("sectdmpb", {"a", "OUT.IMG", "6291000", "$10"},
                            {{"PCSIM_DISK_A", disks / "large.img"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("  Sectors         : " + std::to_string(layout.totalSectors) +
                            "\n  Bytes/sector    : 512\n  Size            : 3.221."),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(SizeShown(r.screen), bytes);
    EXPECT_TRUE(SameBytes(image(), Cut(disks / "large.img", 6291000, 16)));

    // 4194304 sectors in the 32-bit field: the last sector is 4194303, the size 2^31.
    std::string boot(512, '\0');
    std::ifstream(disks / "large.img", std::ios::binary).read(boot.data(), 512);
    // Bytes 32 to 35 of a FAT boot sector hold the total sector count, low byte first: 00 00 40 00
    // is 0x400000, or 4194304.
    boot[32] = 0, boot[33] = 0, boot[34] = 0x40, boot[35] = 0;
    WriteFile(disks / "two.img", boot);
    // Growing the file fills it with zeros behind the boot sector, which is enough here as only
    // the parameters and the last sector are read.
    fs::resize_file(disks / "two.img", 1ull << 31);
    struct Case {
        const char* first;
        const char* end;
    };
    const Case cases[] = {{"4194303", "Writing to destination ...   0%"},
                          {"4194304", "Starting sector too small or too large."}};
    for (const Case& c : cases) {
        // Needed for the check after the loop: the first case makes the file, and the second must
        // leave none behind.
        fs::remove(folder / "OUT.IMG");
        const RunResult two =
            run("sectdump", {"a", "OUT.IMG", c.first, "1"}, {{"PCSIM_DISK_A", disks / "two.img"}});
        EXPECT_NE(two.screen.find("  Sectors         : 4194304\n  Bytes/sector    : 512\n"
                                  "  Size            : 2.147.483.648 bytes\n"),
                  std::string::npos)
            << two.screen;
        EXPECT_TRUE(two.screen.ends_with(std::string("\n") + c.end + "\n")) << two.screen;
    }
    EXPECT_FALSE(FileExists(folder / "OUT.IMG")); // the second case refused the range
    // The good range is run again because the loop has removed its image by now.
    const RunResult last =
        run("sectdump", {"a", "OUT.IMG", "4194303", "1"}, {{"PCSIM_DISK_A", disks / "two.img"}});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_TRUE(SameBytes(image(), std::string(512, '\0')));
}

} // namespace
