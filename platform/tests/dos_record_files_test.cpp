// Record files: records, seeks, the I/O check, full disks, what may be opened.
#include "platform/tests/dos_fixture.h"
#include "platform/tests/small_disk.h"

#include "platform/dos/dos.h"

#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;
using toolkit_test::ReadFile;
using toolkit_test::SessionOn;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

namespace {

namespace fs = std::filesystem;

TEST(Files, RecordsSeekSizeEofAndBlocks) {
    TempFolder c;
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
    std::string bytes = ReadFile(c / "DATA.BIN");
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
    TempFolder c;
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
    WriteFile(c / "RO.WAV", "x");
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
    TempFolder c;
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
    std::string bytes = ReadFile(c / "BIG.RAW");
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
        TempFolder scratch;
        if (!limit && !disk.mounted)
            GTEST_SKIP() << disk.why;
        auto config = QuietConfig();
        config.drives = {{'C', limit ? scratch.path() : disk.path}};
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
        const std::string root = limit ? scratch.path() : disk.path;
        EXPECT_EQ(ReadFile(root + "/BIG.RAW"), std::string(6 * Bank, 'b'));
        EXPECT_EQ(fs::file_size(root + "/LIST.TXT"), 0u);
    }
}

// A FIFO or a device behind a DOS name is no file: opening it neither waits for a writer nor
// gives a read that never ends.
TEST(Files, OnlyRegularFilesOpen) {
    TempFolder c;
    ASSERT_EQ(mkfifo((c / "PIPE").c_str(), 0644), 0);
    auto config = QuietConfig();
    config.drives = {{'C', c.path()}, {'D', "/dev"}}; // a link to /dev would lead out of C
    auto s = MakeSession(config);
    for (const char* name : {"PIPE", "D:ZERO", "D:NULL"}) {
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
