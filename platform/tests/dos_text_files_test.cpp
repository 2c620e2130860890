// Text files: lines, lines written in place, long files, a file opened again.
#include "platform/tests/dos_fixture.h"

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;
using toolkit_test::ReadFile;
using toolkit_test::SessionOn;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

namespace {

TEST(Files, TextFilesUseCrLfAndCutLongLines) {
    TempFolder c;
    auto s = SessionOn(c);
    TextFile t;
    RewriteText(t, "LIST.51");
    WriteText(t, "abc");
    WriteTextLn(t, "def");
    WriteTextLn(t);
    CloseText(t);
    EXPECT_EQ(ReadFile(c / "LIST.51"), "abcdef\r\n\r\n");

    WriteFile(c / "IN.HEX", ":00\r\nunix\n" + std::string(300, 'x') + "\nlast\x1Atrailing");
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
    std::mt19937 random(12345);
    for (size_t i = 0; i < count; ++i)
        lines.push_back(std::string(random() % 71, static_cast<char>('A' + i % 26)));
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
        TempFolder c;
        auto config = QuietConfig();
        config.drives = {{'C', c.path()}};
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
            return WriteOutcome{ReadFile(c / name), machine.now() - time,
                                machine.programWork() - work, error};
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
    TempFolder c;
    auto s = SessionOn(c);
    const std::vector<std::string> lines = SomeLines(200000); // 7 MB
    TextFile t;
    RewriteText(t, "LONG.51");
    for (const std::string& line : lines)
        WriteTextLn(t, line);
    CloseText(t);
    const std::string expected = TextOf(lines).text;
    EXPECT_TRUE(ReadFile(c / "LONG.51") == expected);
    struct stat st {};
    ASSERT_EQ(::stat((c / "LONG.51").c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, expected.size() + 65536)
        << "blocks reserved past the end stay with the file";
}

// A text file opened again without its close keeps what DOS wrote of it, as it did when every
// 64 KiB write went to the host at once; the pending output is dropped.
TEST(Files, TextFileOpenedAgainKeepsWhatWasWritten) {
    TempFolder c;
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
    EXPECT_TRUE(ReadFile(c / "FIRST.51") == expected.text.substr(0, expected.written));
    EXPECT_EQ(ReadFile(c / "SECOND.51"), "second\r\n");
}

} // namespace
