// A host disk that really fills: a tmpfs of a few hundred KiB mounted on a fresh folder for
// one test, and unmounted with everything on it at the end. Mounting needs privileges; where
// it is not allowed, `mounted` is false and `why` says so (the test skips).
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace toolkit_test {

class SmallDisk {
  public:
    explicit SmallDisk(const std::string& size = "200k") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "small-disk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = std::string("no folder for a small disk: ") + std::strerror(errno);
            return;
        }
        path = pattern;
        const std::string options = "size=" + size;
        if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = "cannot mount a small tmpfs to fill (" + std::string(std::strerror(errno)) +
                  "): run the tests as root to test a full host disk";
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
        if (!path.empty())
            ::rmdir(path.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
    bool mounted = false;
    std::string why;
};

} // namespace toolkit_test
