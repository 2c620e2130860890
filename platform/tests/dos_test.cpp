#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"
#include "platform/tests/small_disk.h"

#include "platform/dos.h"
#include "platform/machine/machine.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;
using toolkit_test::ScratchFolder;
using toolkit_test::Slurp;
using toolkit_test::Spit;

namespace {

namespace fs = std::filesystem;

std::unique_ptr<pcsim::Session> SessionOn(const ScratchFolder& c, const ScratchFolder* g = nullptr,
                                          std::optional<uint64_t> diskFull = {}) {
    auto config = QuietConfig();
    config.drives = {{'C', c.path.string()}};
    if (g)
        config.drives['G'] = g->path.string();
    config.diskFull = diskFull;
    return MakeSession(config);
}

// ---------------------------------------------------------------- conversions

TEST(Conversions, TextToInteger) {
    struct Case {
        const char* text;
        int error;
        int32_t value;
    } cases[] = {
        {"48000", 0, 48000},
        {"  -17", 0, -17},
        {"+5", 0, 5},
        {"$BB80", 0, 48000},
        {"$bb80", 0, 48000},
        {"$FFFFFFFF", 0, -1},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, INT32_MIN},
        {"48k", 3, 0},
        {"", 1, 0},
        {"   ", 4, 0},
        {"$", 2, 0},
        {"12 ", 3, 0},
        {"2147483648", 10, 0},
        {"-", 2, 0},
        {"$123456789", 10, 0},
        {"1.5", 2, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(StrToInt(c.text, v), c.error) << '"' << c.text << '"';
        if (c.error == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Conversions, TextToRealAndIntegerToText) {
    double v = 0;
    EXPECT_EQ(StrToReal("2.5", v), 0);
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_EQ(StrToReal(" -1e3", v), 0);
    EXPECT_DOUBLE_EQ(v, -1000);
    EXPECT_EQ(StrToReal("1.5x", v), 4);
    EXPECT_EQ(StrToReal("e5", v), 1);
    EXPECT_EQ(StrToReal("1e", v), 3);
    EXPECT_EQ(IntToStr(30720, 10), "     30720");
    EXPECT_EQ(IntToStr(-5, 0), "-5");
    EXPECT_EQ(IntToStr(123456, 3), "123456");
}

// A value beyond a double is refused at the position past the text; one below the smallest
// double reads as what it rounds to (0 or a denormal).
TEST(Conversions, TextToRealOutOfRange) {
    struct Case {
        std::string text;
        int code;
        double value; // 0.5: left alone
    };
    const Case cases[] = {
        {"1e400", 6, 0.5},
        {" -1e400", 8, 0.5},
        {"1.8e308", 8, 0.5},
        {"1" + std::string(400, '0'), 402, 0.5},
        {"1.7976931348623157e308", 0, 1.7976931348623157e308},
        {"1e-400", 0, 0.0},
        {"-1e-400", 0, -0.0},
        {"4.9e-324", 0, 4.9e-324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0.5;
        EXPECT_EQ(StrToReal(c.text, v), c.code);
        EXPECT_EQ(v, c.value);
    }
}

TEST(Conversions, RandomBytesFollowTheStartTime) {
    auto draw = [](uint32_t ticks) {
        auto config = QuietConfig();
        config.startTicks = ticks;
        auto s = MakeSession(config);
        std::string bytes;
        for (int i = 0; i < 16; ++i)
            bytes.push_back(static_cast<char>(RandomByte()));
        return bytes;
    };
    EXPECT_EQ(draw(1000), draw(1000));
    EXPECT_NE(draw(1000), draw(1001));
}

// ---------------------------------------------------------------- console

TEST(Screen, CarriageReturnBackspaceWrapAndColumns) {
    auto s = MakeSession();
    Write("         0 bytes written");
    WriteChar('\r');
    Write("     30720");
    WriteLn();
    Write("50 %");
    Write("\b\b\b\b75 %");
    WriteLn();
    Write(std::string(85, 'x'));
    WriteLn();
    WriteReal(0.0249, 3, 1);
    Write(" ");
    WriteReal(7.6923, 3, 1);
    WriteLn();
    EXPECT_EQ(s->dos().screen.text(),
              "     30720 bytes written\n75 %\n" + std::string(80, 'x') + "\nxxxxx\n0.0 7.7\n");
}

TEST(Screen, WhereYAndGotoXYStayOnTheVisibleScreen) {
    auto s = MakeSession();
    for (int i = 0; i < 30; ++i)
        WriteLn("line");
    EXPECT_EQ(WhereY(), 25);
    Write("$0000");
    GotoXY(20, WhereY());
    Write("$1234");
    GotoXY(1, WhereY());
    Write("$00FF");
    auto rows = s->dos().screen.rows();
    EXPECT_EQ(rows.back(), "$00FF              $1234");
}

// ---------------------------------------------------------------- files

TEST(Files, RecordsSeekSizeEofAndBlocks) {
    ScratchFolder c;
    auto s = SessionOn(c);
    File f;
    Rewrite(f, "DATA.BIN", 4);
    WriteRecords(f, "AAAABBBBCCCC", 3);
    EXPECT_EQ(FileSize(f), 3u);
    Seek(f, 1);
    WriteRecords(f, "bbbb", 1);
    EXPECT_EQ(FilePos(f), 2u);
    EXPECT_FALSE(Eof(f));
    Seek(f, 5); // past the end: a write extends the file
    WriteRecords(f, "FFFF", 1);
    Close(f);
    std::string bytes = Slurp(c / "DATA.BIN");
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 12), "AAAAbbbbCCCC");
    EXPECT_EQ(bytes.substr(20), "FFFF");

    Reset(f, "data.bin", 10); // found without regard to case
    char buffer[30];
    EXPECT_EQ(BlockRead(f, buffer, 3), 2u); // 24 bytes: two whole records
    EXPECT_TRUE(Eof(f));
    Close(f);
}

TEST(Files, CheckedAndUncheckedErrors) {
    ScratchFolder c;
    auto s = SessionOn(c);
    File f;
    IoCheckOff();
    Reset(f, "MISSING.WAV", 1);
    EXPECT_EQ(IoResult(), DosFileNotFound);
    EXPECT_EQ(IoResult(), 0) << "IoResult clears";
    EXPECT_FALSE(fs::exists(c / "MISSING.WAV"));
    IoCheckOff();
    Reset(f, "X:\\A.WAV", 1);
    EXPECT_EQ(IoResult(), DosPathNotFound);
    IoCheckOff();
    Reset(f, "NODIR\\A.WAV", 1);
    EXPECT_EQ(IoResult(), DosPathNotFound);
    Spit(c / "RO.WAV", "x");
    chmod((c / "RO.WAV").c_str(), 0444);
    if (::geteuid() != 0) { // root opens read-only files for writing anyway
        IoCheckOff();
        Reset(f, "RO.WAV", 1);
        EXPECT_EQ(IoResult(), DosAccessDenied);
    }
    try {
        Reset(f, "MISSING.WAV", 1); // the check is back on
        FAIL() << "no run-time error";
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.code, DosFileNotFound);
        EXPECT_STREQ(e.what(), "Run-time error 2: file not found (MISSING.WAV)");
    }
    EXPECT_THROW(WriteRecords(f, "x", 1), RunTimeError) << "file not open";
}

TEST(Files, DiskFullFailsTheRecordWriteWhole) {
    ScratchFolder c;
    auto s = SessionOn(c, nullptr, 100);
    File f;
    Rewrite(f, "BIG.RAW", 40);
    WriteRecords(f, std::string(80, 'a').data(), 2);
    IoCheckOff();
    WriteRecords(f, std::string(40, 'b').data(), 1);
    EXPECT_EQ(IoResult(), RtDiskWrite);
    Seek(f, 0); // overwriting adds nothing
    WriteRecords(f, std::string(40, 'c').data(), 1);
    Seek(f, 2);
    EXPECT_EQ(BlockWrite(f, std::string(80, 'd').data(), 2), 0u) << "20 bytes fit: no record";
    Close(f);
    std::string bytes = Slurp(c / "BIG.RAW");
    EXPECT_EQ(bytes.substr(0, 80), std::string(40, 'c') + std::string(40, 'a'));
    EXPECT_EQ(bytes.size(), 100u) << "the partial block write keeps what fitted";
}

// The host's file-size limit for this process, as `ulimit -f` sets it, until the end of a
// scope.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

// A host disk that fills (a 200 KiB tmpfs) and a file-size limit of 200 KiB are the short
// write of a full DOS disk: a record that does not fit fails whole with error 101 and leaves
// the file as it was, a block write gives the whole records that fit without an error.
TEST(Files, FullHostDiskIsTheShortWriteOfAFullDisk) {
    constexpr uint32_t Bank = 30720;
    const std::string bank(Bank, 'b');
    for (const bool limit : {false, true}) {
        SCOPED_TRACE(limit ? "file-size limit" : "full tmpfs");
        toolkit_test::SmallDisk disk;
        ScratchFolder scratch;
        if (!limit && !disk.mounted)
            GTEST_SKIP() << disk.why;
        auto config = QuietConfig();
        config.drives = {{'C', limit ? scratch.path.string() : disk.path}};
        auto s = MakeSession(config);
        std::optional<FileSizeLimit> fileSize;
        if (limit)
            fileSize.emplace(200 * 1024);
        File f;
        Rewrite(f, "BIG.RAW", Bank);
        int banks = 0, code = 0;
        while (banks < 10 && code == 0) {
            IoCheckOff();
            WriteRecords(f, bank.data(), 1);
            code = IoResult();
            banks += code == 0;
        }
        EXPECT_EQ(code, RtDiskWrite);
        EXPECT_EQ(banks, 6);
        EXPECT_EQ(BlockWrite(f, bank.data(), 1), 0u);
        EXPECT_EQ(IoResult(), 0) << "a short block write is no error";
        EXPECT_EQ(FilePos(f), 6u);
        Close(f);
        TextFile t; // text that does not fit is refused whole as well
        RewriteText(t, "LIST.TXT");
        WriteText(t, std::string(300000, 't'));
        IoCheckOff();
        CloseText(t);
        EXPECT_EQ(IoResult(), RtDiskWrite);
        fileSize.reset();
        const std::string root = limit ? scratch.path.string() : disk.path;
        EXPECT_EQ(Slurp(root + "/BIG.RAW"), std::string(6 * Bank, 'b'));
        EXPECT_EQ(fs::file_size(root + "/LIST.TXT"), 0u);
    }
}

TEST(Files, TextFilesUseCrLfAndCutLongLines) {
    ScratchFolder c;
    auto s = SessionOn(c);
    TextFile t;
    RewriteText(t, "LIST.51");
    WriteText(t, "abc");
    WriteTextLn(t, "def");
    WriteTextLn(t);
    CloseText(t);
    EXPECT_EQ(Slurp(c / "LIST.51"), "abcdef\r\n\r\n");

    Spit(c / "IN.HEX", ":00\r\nunix\n" + std::string(300, 'x') + "\nlast\x1Atrailing");
    ResetText(t, "IN.HEX");
    EXPECT_EQ(ReadTextLn(t), ":00");
    EXPECT_EQ(ReadTextLn(t), "unix");
    EXPECT_EQ(ReadTextLn(t), std::string(255, 'x'));
    EXPECT_FALSE(EofText(t));
    EXPECT_EQ(ReadTextLn(t), "last");
    EXPECT_TRUE(EofText(t)) << "Ctrl-Z ends a text file";
    CloseText(t);
}

// Lines of 0 to 70 characters, as a listing writer would make them.
std::vector<std::string> SomeLines(size_t count) {
    std::vector<std::string> lines;
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        lines.push_back(std::string((state >> 16) % 71, static_cast<char>('A' + i % 26)));
    }
    return lines;
}

// The lines put in place in runs, as a writer of many lines does: each run ends with the
// first line that reaches the limit, or after `runLength` lines.
void PutLinesInPlace(TextFile& t, const std::vector<std::string>& lines, size_t runLength) {
    size_t next = 0;
    while (next < lines.size()) {
        char* limit = nullptr;
        char* at = TextLinesRoom(t, 128, limit);
        size_t count = 0;
        do {
            const std::string& line = lines[next++];
            std::memcpy(at, line.data(), line.size());
            at[line.size()] = '\r';
            at[line.size() + 1] = '\n';
            at += line.size() + 2;
            ++count;
        } while (at < limit && count < runLength && next < lines.size());
        EndTextLines(t, at, count);
    }
}

struct WriteOutcome {
    std::string file;
    pcsim::Time time; // of virtual time, from before RewriteText to after CloseText
    uint64_t work;    // program operations counted in that time
    int runTimeError; // of the writes, or 0
};

// The same lines by WriteTextLn and in place make the same file, at the same virtual time
// (a disk speed charges each write), as the same count of operations. On a full disk the
// same write fails whole: the file keeps the writes before it.
TEST(Files, TextLinesInPlaceAreWrittenAsWriteTextLn) {
    // 1.4 MB: many 64 KiB writes, and more than one 1 MiB host write.
    const std::vector<std::string> lines = SomeLines(40000);
    for (uint64_t diskFull : {uint64_t{0}, uint64_t{300000}}) {
        SCOPED_TRACE(diskFull ? "disk full at 300000 bytes" : "room enough");
        ScratchFolder c;
        auto config = QuietConfig();
        config.drives = {{'C', c.path.string()}};
        config.diskSpeed = 1000000;
        if (diskFull)
            config.diskFull = diskFull;
        // Each file on a machine of its own: the disk fills for each alike.
        auto write = [&](const char* name, const std::function<void(TextFile&)>& put) {
            auto s = MakeSession(config);
            pcsim::Machine& machine = pcsim::CurrentMachine();
            const pcsim::Time time = machine.now();
            const uint64_t work = machine.programWork();
            TextFile t;
            RewriteText(t, name);
            int error = 0;
            try {
                put(t);
            } catch (const RunTimeError& e) {
                error = e.code;
            }
            IoCheckOff();
            CloseText(t);
            IoResult();
            return WriteOutcome{Slurp(c / name), machine.now() - time, machine.programWork() - work,
                                error};
        };
        const WriteOutcome byLine = write("BYLINE.51", [&](TextFile& t) {
            for (const std::string& line : lines)
                WriteTextLn(t, line);
        });
        for (size_t runLength : {size_t{1}, size_t{7}, size_t{100000}}) {
            SCOPED_TRACE("runs of " + std::to_string(runLength) + " lines at most");
            const WriteOutcome inPlace =
                write("INPLACE.51", [&](TextFile& t) { PutLinesInPlace(t, lines, runLength); });
            EXPECT_EQ(inPlace.runTimeError, byLine.runTimeError);
            EXPECT_EQ(inPlace.time, byLine.time);
            EXPECT_EQ(inPlace.work, byLine.work);
            ASSERT_EQ(inPlace.file.size(), byLine.file.size());
            EXPECT_TRUE(inPlace.file == byLine.file);
        }
        if (diskFull) {
            EXPECT_EQ(byLine.runTimeError, RtDiskWrite);
            EXPECT_LE(byLine.file.size(), diskFull);
            EXPECT_GT(byLine.file.size(), diskFull - 70000)
                << "the writes before the one that failed";
            EXPECT_EQ(byLine.file.substr(byLine.file.size() - 2), "\r\n");
        } else {
            EXPECT_EQ(byLine.runTimeError, 0);
            EXPECT_GT(byLine.time, pcsim::Time{1000000000}) << "1.4 s of disk time";
        }
    }
}

// The text of lines as a text file holds them, and how much of it the 64 KiB writes have
// written: output is written when 64 KiB or more are pending.
struct LinesText {
    std::string text;
    size_t written = 0;
};

LinesText TextOf(const std::vector<std::string>& lines) {
    LinesText t;
    size_t pending = 0;
    for (const std::string& line : lines) {
        t.text += line + "\r\n";
        pending += line.size() + 2;
        if (pending >= 65536) {
            t.written += pending;
            pending = 0;
        }
    }
    return t;
}

// Output written by DOS reaches the host file in large writes, and all of it at the close;
// the blocks the host reserved for a long file past its end go back then.
TEST(Files, LongTextFileIsWholeAndTakesItsSizeAtTheClose) {
    ScratchFolder c;
    auto s = SessionOn(c);
    const std::vector<std::string> lines = SomeLines(200000); // 7 MB
    TextFile t;
    RewriteText(t, "LONG.51");
    for (const std::string& line : lines)
        WriteTextLn(t, line);
    CloseText(t);
    const std::string expected = TextOf(lines).text;
    EXPECT_TRUE(Slurp(c / "LONG.51") == expected);
    struct stat st {};
    ASSERT_EQ(::stat((c / "LONG.51").c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, expected.size() + 65536)
        << "blocks reserved past the end stay with the file";
}

// A text file opened again without its close keeps what DOS wrote of it, as it did when every
// 64 KiB write went to the host at once; the pending output is dropped.
TEST(Files, TextFileOpenedAgainKeepsWhatWasWritten) {
    ScratchFolder c;
    auto s = SessionOn(c);
    const std::vector<std::string> lines = SomeLines(6000); // 210 KB: three writes of 64 KiB
    const LinesText expected = TextOf(lines);
    ASSERT_GE(expected.written, 3u * 65536);
    TextFile t;
    RewriteText(t, "FIRST.51");
    for (const std::string& line : lines)
        WriteTextLn(t, line);
    RewriteText(t, "SECOND.51");
    WriteTextLn(t, "second");
    CloseText(t);
    EXPECT_TRUE(Slurp(c / "FIRST.51") == expected.text.substr(0, expected.written));
    EXPECT_EQ(Slurp(c / "SECOND.51"), "second\r\n");
}

TEST(Files, DriveTableAndNames) {
    ScratchFolder c, g;
    fs::create_directories(c.path / "Sub");
    Spit(c / "Sub/Prog.Hex", "x");
    auto s = SessionOn(c, &g);
    File f;
    Rewrite(f, "G:TEST.RAW", 1);
    Close(f);
    EXPECT_TRUE(fs::exists(g / "TEST.RAW"));
    Reset(f, "SUB\\PROG.HEX", 1);
    Close(f);
    Reset(f, "C:\\sub\\..\\..\\..\\SUB\\prog.hex", 1); // ".." stops at the root
    Close(f);
    EXPECT_FALSE(fs::exists(c.path.parent_path() / "TEST.RAW"));
}

// DOS's path buffers hold 127 characters and the closing zero; a longer name is path not
// found before it reaches the host, and so is a host name the host finds too long.
TEST(Files, LongNamesArePathNotFound) {
    ScratchFolder c;
    auto s = SessionOn(c);
    struct Case {
        std::string name;
        int code;
    };
    const Case cases[] = {
        {std::string(125, 'A'), 0},
        {std::string(126, 'B'), DosPathNotFound},
        {"C:" + std::string(125, 'D'), 0},
        {"C:" + std::string(126, 'E'), DosPathNotFound},
        {"c:\\" + std::string(124, 'F'), 0},
        {"C:\\" + std::string(125, 'G'), DosPathNotFound},
        {"SUB\\" + std::string(300, 'H'), DosPathNotFound},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        File f;
        IoCheckOff();
        Rewrite(f, k.name, 1);
        EXPECT_EQ(IoResult(), k.code);
        if (k.code == 0)
            Close(f);
        std::string pattern = k.name.substr(0, k.name.size() - 1) + "?", found;
        EXPECT_EQ(FindFirst(pattern, found), k.code == 0 ? 0 : DosPathNotFound);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(c.path), fs::directory_iterator()), 3);

    auto config = QuietConfig();
    config.drives = {{'C', c.path.string()}, {'L', c / std::string(300, 'L')}};
    auto s2 = MakeSession(config);
    File f;
    IoCheckOff();
    Rewrite(f, "L:A.DAT", 1); // the host folder's name is too long for the host
    EXPECT_EQ(IoResult(), DosPathNotFound);
}

TEST(Files, DirectorySearch) {
    ScratchFolder c;
    fs::create_directories(c.path / "dir");
    fs::create_directories(c.path / "SUB.HEX"); // a folder is not a normal file
    Spit(c / "B.HEX", "");
    Spit(c / "A.HEX", "");
    Spit(c / "dir/Prog.Bin", "");
    Spit(c / ".HIDDEN.HEX", "");
    auto s = SessionOn(c);
    struct Case {
        const char* pattern;
        int code;
        const char* found;
    } cases[] = {
        {"*.HEX", 0, "A.HEX"},
        {"b.hex", 0, "B.HEX"},
        {"?.HEX", 0, "A.HEX"},
        {"DIR\\*.*", 0, "Prog.Bin"},
        {"C:DIR\\PROG.BIN", 0, "Prog.Bin"},
        {"*.ZIP", 18, ""},
        {"NONE.BIN", 2, ""},
        {"NODIR\\*.*", 3, ""},
        {"Q:*.*", 3, ""},
        {"SUB.HEX", 2, ""},
    };
    for (const Case& k : cases) {
        std::string found;
        EXPECT_EQ(FindFirst(k.pattern, found), k.code) << k.pattern;
        if (k.code == 0) {
            EXPECT_EQ(found, k.found) << k.pattern;
        }
    }
    EXPECT_EQ(DirectoryPart("C:\\WORK\\PROG.HEX"), "C:\\WORK\\");
    EXPECT_EQ(DirectoryPart("A:PROG.HEX"), "A:");
    EXPECT_EQ(DirectoryPart("PROG.HEX"), "");
}

TEST(Heap, LimitGivesNullOrTheRunTimeError) {
    auto config = QuietConfig();
    config.memoryLimit = 100000;
    auto s = MakeSession(config);
    void* a = TryGetMem(60000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TryGetMem(60000), nullptr);
    try {
        GetMem(60000);
        FAIL();
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.code, RtHeapOverflow);
    }
    FreeMem(a);
    void* b = GetMem(90000);
    FreeMem(b);
}

// ---------------------------------------------------------------- configuration

TEST(Config, BadValuesNameTheirVariable) {
    struct Case {
        const char* entry;
        const char* variable; // nullptr: accepted
    } cases[] = {
        {"PCSIM_SPEED=fast", nullptr},
        {"PCSIM_SPEED=quick", "PCSIM_SPEED"},
        {"PCSIM_KEYS=1:a,2.5:space,3:,,4:ctrl-c", nullptr},
        {"PCSIM_KEYS=1:ab", "PCSIM_KEYS"},
        {"PCSIM_KEYS=x:a", "PCSIM_KEYS"},
        {"PCSIM_KEYS=1:", "PCSIM_KEYS"},
        {"PCSIM_KEYS=1:a,", "PCSIM_KEYS"},
        {"PCSIM_MEMORY=-1", "PCSIM_MEMORY"},
        {"PCSIM_TICKS=1573040", "PCSIM_TICKS"},
        {"PCSIM_TICKS=1573039", nullptr},
        {"PCSIM_DISKFULL=lots", "PCSIM_DISKFULL"},
        {"PCSIM_DISKSPEED=0", "PCSIM_DISKSPEED"},
        {"PCSIM_DRIVE_G=/no/such/folder", "PCSIM_DRIVE_G"},
        {"PCSIM_DRIVE_GG=.", "PCSIM_DRIVE_GG"},
        {"PCSIM_SCREEN=", "PCSIM_SCREEN"},
        {"PCSIM_SPDIF=tone:abc", "PCSIM_SPDIF"},
        {"PCSIM_SPDIF=tone:48000,ppm=-200,first=right,stop=2.5", nullptr},
        {"PCSIM_SPEDD=fast", "PCSIM_SPEDD"},
    };
    for (const Case& c : cases) {
        pcsim::ConfigError error;
        auto config = pcsim::ReadConfig({"HOME=/root", c.entry}, error);
        if (c.variable) {
            EXPECT_FALSE(config) << c.entry;
            EXPECT_EQ(error.variable, c.variable) << c.entry;
            EXPECT_FALSE(error.message.empty());
        } else {
            EXPECT_TRUE(config) << c.entry << ": " << error.line();
        }
    }
}

TEST(Config, KeysAreSortedAndNamed) {
    pcsim::ConfigError error;
    auto config = pcsim::ReadConfig({"PCSIM_KEYS=3:enter,1:,,2:esc"}, error);
    ASSERT_TRUE(config);
    ASSERT_EQ(config->keys.size(), 3u);
    EXPECT_EQ(config->keys[0].key, ',');
    EXPECT_EQ(config->keys[1].key, 27);
    EXPECT_EQ(config->keys[2].key, '\r');
    EXPECT_TRUE(config->keysScripted);
}

} // namespace

namespace {

// A FIFO or a device behind a DOS name is no file: opening it neither waits for a writer nor
// gives a read that never ends.
TEST(Files, OnlyRegularFilesOpen) {
    ScratchFolder c;
    ASSERT_EQ(mkfifo((c / "PIPE").c_str(), 0644), 0);
    fs::create_directory_symlink("/dev", c / "DEV");
    auto s = SessionOn(c);
    for (const char* name : {"PIPE", "DEV\\ZERO", "DEV\\NULL"}) {
        SCOPED_TRACE(name);
        File f;
        IoCheckOff();
        ResetReadOnly(f, name, 1);
        EXPECT_EQ(IoResult(), DosAccessDenied);
        EXPECT_LT(f.handle, 0);
        IoCheckOff();
        Reset(f, name, 1);
        EXPECT_EQ(IoResult(), DosAccessDenied);
        TextFile t;
        IoCheckOff();
        ResetText(t, name);
        EXPECT_EQ(IoResult(), DosAccessDenied);
    }
}

} // namespace

namespace {

// Hours of output keep a bounded screen: the oldest rows scroll away, the newest stay.
TEST(Console, ScreenKeepsABoundedNumberOfRows) {
    auto s = toolkit_test::MakeSession();
    const size_t kept = dos::detail::Screen::KeptRows;
    for (size_t i = 0; i < kept + 100; ++i)
        WriteLn(IntToStr(static_cast<int64_t>(i)));
    Write("last");
    const auto& rows = s->dos().screen.rows();
    EXPECT_EQ(rows.size(), kept);
    EXPECT_EQ(rows.front(), IntToStr(101));
    EXPECT_EQ(rows.back(), "last");
    EXPECT_EQ(WhereY(), 25);
}

} // namespace
