// Files opened beneath a drive's folder: links that stay inside are followed, links that
// lead out are refused, by the kernel's way and by the walk alike.
#include "platform/host/drives.h"
#include "platform/tests/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {
namespace {

using toolkit_test::ReadFile;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

// A drive folder "drv" beside a folder "outside", with links of every kind in the drive.
struct LinkedDrive {
    TempFolder top;
    std::string drive = top / "drv";
    LinkedDrive() {
        ::mkdir(drive.c_str(), 0755);
        ::mkdir((top / "outside").c_str(), 0755);
        ::mkdir((drive + "/sub").c_str(), 0755);
        WriteFile(drive + "/in.txt", "inside");
        WriteFile(top / "outside/victim.txt", "victim");
        const struct {
            const char* target;
            const char* name;
        } links[] = {
            {"sub", "subdir"},                     // a folder inside
            {"../in.txt", "sub/up.txt"},           // up, and still inside
            {"../drv/in.txt", "roundabout.txt"},   // out and back in: refused
            {"../outside", "linkdir"},             // a folder outside
            {"../outside/victim.txt", "evil.txt"}, // a file outside
            {"sub/../../outside", "deep"},         // out through a folder
            {"/tmp", "absolute"},                  // absolute
            {"new.txt", "dangling.txt"},           // to a file not made yet, inside
            {"../outside/new.txt", "away.txt"},    // to a file not made yet, outside
            {"loop", "loop"},
        };
        for (const auto& l : links)
            EXPECT_EQ(::symlink(l.target, (drive + "/" + l.name).c_str()), 0) << l.name;
    }
};

struct BeneathCase {
    const char* relative;
    int flags;
    int error; // 0: opens
};

TEST(OpenBeneath, LinksInsideTheFolderOnlyByEitherMethod) {
    const BeneathCase cases[] = {
        {"in.txt", O_RDONLY, 0},
        {"subdir/../in.txt", O_RDONLY, 0},
        {"sub/up.txt", O_RDONLY, 0},
        {"subdir/up.txt", O_RDONLY, 0},
        {"dangling.txt", O_WRONLY | O_CREAT, 0},
        {"", O_PATH, 0},
        {"sub", O_PATH, 0},
        {"..", O_PATH, EXDEV},
        {"sub/../../drv/in.txt", O_RDONLY, EXDEV},
        {"roundabout.txt", O_RDONLY, EXDEV},
        {"linkdir/victim.txt", O_RDONLY, EXDEV},
        {"linkdir/x.wav", O_WRONLY | O_CREAT, EXDEV},
        {"evil.txt", O_WRONLY | O_TRUNC, EXDEV},
        {"evil.txt", O_PATH, EXDEV},
        {"deep/victim.txt", O_RDONLY, EXDEV},
        {"absolute", O_PATH, EXDEV},
        {"away.txt", O_WRONLY | O_CREAT, EXDEV},
        {"loop", O_RDONLY, ELOOP},
        {"missing.txt", O_RDONLY, ENOENT},
    };
    for (BeneathMethod method : {BeneathMethod::Best, BeneathMethod::Walk}) {
        LinkedDrive d;
        SCOPED_TRACE(method == BeneathMethod::Walk ? "walk"
                     : KernelOpensBeneath()        ? "openat2"
                                                   : "walk (no openat2)");
        for (const BeneathCase& c : cases) {
            SCOPED_TRACE(c.relative);
            errno = 0;
            const int fd = OpenBeneath(d.drive, c.relative, c.flags, 0644, method);
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            EXPECT_EQ(fd >= 0 ? 0 : error, c.error) << std::strerror(error);
        }
        EXPECT_EQ(ReadFile(d.top / "outside/victim.txt"), "victim");
        EXPECT_FALSE(toolkit_test::FileExists(d.top / "outside/x.wav"));
        EXPECT_FALSE(toolkit_test::FileExists(d.top / "outside/new.txt"));
        EXPECT_TRUE(toolkit_test::FileExists(d.drive + "/new.txt")); // through dangling.txt
    }
}

// The DOS names on the same folder: a link out is path not found, in every call that takes
// a name; the entry removed is the link, never what it names.
TEST(OpenBeneath, DriveTableRefusesLinksOutOfTheDrive) {
    LinkedDrive d;
    DriveTable drives({{'R', d.drive}}, 'R');
    int fd = -1;
    EXPECT_EQ(drives.open("R:SUBDIR\\UP.TXT", O_RDONLY, 0, fd), 0);
    ::close(fd);
    EXPECT_EQ(drives.open("R:LINKDIR\\X.WAV", O_WRONLY | O_CREAT, 0644, fd), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(drives.open("R:EVIL.TXT", O_WRONLY, 0, fd), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(drives.remove("R:LINKDIR\\VICTIM.TXT"), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(drives.remove("R:EVIL.TXT"), 0);
    EXPECT_EQ(ReadFile(d.top / "outside/victim.txt"), "victim");
    EXPECT_FALSE(toolkit_test::FileExists(d.top / "outside/X.WAV"));
}

} // namespace
} // namespace pcsim
