// DOS names on the drive table, long names, the directory search.
#include "platform/tests/dos_fixture.h"

#include "platform/dos/dos.h"

#include <cstring>
#include <filesystem>

using namespace dos;
using toolkit_test::MakeSession;
using toolkit_test::QuietConfig;
using toolkit_test::SessionOn;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

namespace {

namespace fs = std::filesystem;

TEST(Files, DriveTableAndNames) {
    TempFolder c, g;
    fs::create_directories(fs::path(c.path()) / "Sub");
    WriteFile(c / "Sub/Prog.Hex", "x");
    auto s = SessionOn(c, &g);
    File f;
    Rewrite(f, "G:TEST.RAW", 1);
    Close(f);
    EXPECT_TRUE(fs::exists(g / "TEST.RAW"));
    Reset(f, "SUB\\PROG.HEX", 1);
    Close(f);
    Reset(f, "C:\\sub\\..\\..\\..\\SUB\\prog.hex", 1); // ".." stops at the root
    Close(f);
    EXPECT_FALSE(fs::exists(fs::path(c.path()).parent_path() / "TEST.RAW"));
}

// DOS's path buffers hold 127 characters and the closing zero; a longer name is path not
// found before it reaches the host, and so is a host name the host finds too long.
TEST(Files, LongNamesArePathNotFound) {
    TempFolder c;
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
    EXPECT_EQ(std::distance(fs::directory_iterator(c.path()), fs::directory_iterator()), 3);

    auto config = QuietConfig();
    config.drives = {{'C', c.path()}, {'L', c / std::string(300, 'L')}};
    auto s2 = MakeSession(config);
    File f;
    IoCheckOff();
    Rewrite(f, "L:A.DAT", 1); // the host folder's name is too long for the host
    EXPECT_EQ(IoResult(), DosPathNotFound);
}

// Symbolic links in a drive: one that stays inside works as what it names, one that leads
// out is path not found in every call, and nothing outside is made, changed or listed.
TEST(Files, LinksOutOfTheDriveArePathNotFound) {
    TempFolder top;
    const std::string drive = top / "drv";
    fs::create_directories(drive + "/sub");
    fs::create_directories(top / "outside");
    WriteFile(drive + "/sub/In.Hex", "inside");
    WriteFile(top / "outside/victim.txt", "victim");
    fs::create_directory_symlink("sub", drive + "/inlink");
    fs::create_directory_symlink("../outside", drive + "/linkdir");
    fs::create_symlink("../outside/victim.txt", drive + "/evil.wav");
    fs::create_symlink("sub/In.Hex", drive + "/near.hex");
    auto config = QuietConfig();
    config.drives = {{'C', top.path()}, {'R', drive}};
    auto s = MakeSession(config);
    struct Case {
        const char* name;
        bool write;
        int code;
    };
    const Case cases[] = {
        {"R:INLINK\\IN.HEX", false, 0},
        {"R:NEAR.HEX", false, 0},
        {"R:INLINK\\NEW.RAW", true, 0},
        {"R:LINKDIR\\X.WAV", true, DosPathNotFound},
        {"R:EVIL.WAV", true, DosPathNotFound},
        {"R:EVIL.WAV", false, DosPathNotFound},
        {"R:LINKDIR\\VICTIM.TXT", false, DosPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        IoCheckOff();
        if (c.write)
            Rewrite(f, c.name, 1);
        else
            Reset(f, c.name, 1);
        EXPECT_EQ(IoResult(), c.code);
        if (c.code == 0)
            Close(f);
    }
    std::string found;
    EXPECT_EQ(FindFirst("R:LINKDIR\\*.*", found), DosPathNotFound);
    EXPECT_EQ(FindFirst("R:*.WAV", found), DosNoMoreFiles); // the link out is not listed
    EXPECT_EQ(FindFirst("R:*.HEX", found), 0);
    EXPECT_EQ(found, "near.hex");
    EXPECT_TRUE(SameFile("R:NEAR.HEX", "R:SUB\\IN.HEX"));
    EXPECT_FALSE(SameFile("R:EVIL.WAV", "C:OUTSIDE\\VICTIM.TXT"));
    File f;
    IoCheckOff();
    f.name = "R:LINKDIR\\VICTIM.TXT";
    Erase(f);
    EXPECT_EQ(IoResult(), DosPathNotFound);
    f.name = "R:EVIL.WAV";
    Erase(f); // the link itself
    EXPECT_EQ(IoResult(), 0);
    EXPECT_TRUE(fs::exists(drive + "/sub/NEW.RAW"));
    EXPECT_EQ(toolkit_test::ReadFile(top / "outside/victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(top / "outside/X.WAV"));
    EXPECT_FALSE(fs::is_symlink(drive + "/evil.wav"));
}

TEST(Files, DirectorySearch) {
    TempFolder c;
    fs::create_directories(fs::path(c.path()) / "dir");
    fs::create_directories(fs::path(c.path()) / "SUB.HEX"); // a folder is not a normal file
    WriteFile(c / "B.HEX", "");
    WriteFile(c / "A.HEX", "");
    WriteFile(c / "dir/Prog.Bin", "");
    WriteFile(c / ".HIDDEN.HEX", "");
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

} // namespace
