// DOS names on host folders: the drive table, '\' to '/', existing names found without
// regard to case, ".." stopping at the drive's root as DOS does, and every file opened
// beneath its drive's folder: a symbolic link may lead anywhere inside the drive, none out.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pcsim {

// How a path is opened beneath a folder: with openat2(RESOLVE_BENEATH) where the kernel has
// it, else (or when asked) by a walk of one component at a time that reads each link itself.
enum class BeneathMethod { Best, Walk };

// Whether the kernel opens paths beneath a folder itself (openat2, Linux 5.6).
bool KernelOpensBeneath();

// Opens `relative` ('/' between components) beneath the folder `root` with open(2) `flags`
// (O_CLOEXEC always). Symbolic links are followed while they stay beneath `root`; an
// absolute link, or a ".." above `root`, fails with EXDEV. Returns the descriptor, or -1
// with errno.
int OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode = 0,
                BeneathMethod method = BeneathMethod::Best);

// A DOS name on the host: its drive's folder and the path beneath it.
struct HostName {
    std::string root;
    std::string relative;
    std::string path() const { return root + "/" + relative; }
};

class DriveTable {
  public:
    explicit DriveTable(std::map<char, std::string> folders, char currentDrive = 'C');

    // The host path for a DOS name, or a DOS error code: 3 (path not found: no such drive or
    // folder, or a name of more than 127 characters counted with its drive), 2 (empty name).
    int resolve(std::string_view dosName, std::string& hostPath) const;
    // The same as a folder and the path beneath it.
    int locate(std::string_view dosName, HostName& name) const;
    // Opens the file for a DOS name beneath its drive's folder: 0 with `fd`, a DOS name code
    // as resolve() gives, or -1 with errno (EXDEV for a link that leads out of the drive).
    int open(std::string_view dosName, int flags, mode_t mode, int& fd) const;
    // Removes the entry for a DOS name (a link itself, not what it names); the same codes.
    int remove(std::string_view dosName) const;
    // The host folder and the last component (wildcards allowed) of a search pattern.
    int resolvePattern(std::string_view pattern, std::string& hostFolder,
                       std::string& namePattern) const;
    int locatePattern(std::string_view pattern, HostName& folder, std::string& namePattern) const;
    char currentDrive() const { return current_; }
    const std::map<char, std::string>& folders() const { return folders_; }

  private:
    int walk(std::string_view dosName, std::string& root, std::string& folder,
             std::vector<std::string>& parts, std::string& last) const;
    std::map<char, std::string> folders_;
    char current_;
};

// DOS wildcard match, without regard to case: '?' one character, '*' any run; "*.*" matches
// every name, dotted or not.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The entry of `folder` whose name equals `name` without regard to case ("" if none).
std::string FindNoCase(const std::string& folder, const std::string& name);

} // namespace pcsim
