/*
 * Turns DOS path names into host files beneath the folder given to each drive, matching names
 * without regard to case, and opens or removes them. DriveTable::walk picks the drive, resolves
 * "." and ".." and finds the host's spelling of the folders; locate and locatePattern then handle
 * the last part. For open and remove, the resulting root and relative path go to OpenBeneath,
 * which uses openat2 where the kernel offers it and WalkBeneath otherwise. The table's methods
 * give 0, a DOS code (2 or 3) or, when a host call fails, -1 with errno, so errno has to survive
 * the closing of descriptors.
 */
#include "drives.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace pcsim {

namespace {
// DOS's path buffers hold 128 bytes: a name of up to 127 characters with its drive and the
// closing zero. A longer one is path not found and never reaches the host.
constexpr size_t MaxNameLength = 127;

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

// Empty pieces are kept: "a/" gives "a" and "", so WalkBeneath still has something left after "a"
// and opens it as a folder, not as the final name.
std::deque<std::string> Components(std::string_view path) {
    std::deque<std::string> parts;
    std::string piece;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    parts.push_back(piece);
    return parts;
}

void CloseAll(std::vector<int>& fds) {
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

// Closes the descriptors and gives -1 with `error` as errno.
int Fail(std::vector<int>& fds, int error) {
    CloseAll(fds);
    errno = error;
    return -1;
}

// Closes the descriptors and gives `fd` with errno as it was.
int Done(std::vector<int>& fds, int fd) {
    const int error = errno;
    CloseAll(fds);
    errno = error;
    return fd;
}

// One component at a time from `rootFd`: each name is read as a link first, and a link's
// target goes in front of what is left; folders are opened with O_NOFOLLOW, so a name that
// became a link meanwhile fails instead of being followed.
int WalkBeneath(int rootFd, const std::string& relative, int flags, mode_t mode) {
    // The open folders from the root down to the current one; the next name is looked up in the
    // last. The root is a duplicate, so Fail and Done can close the whole list while the caller
    // keeps its own descriptor.
    std::vector<int> folders;
    const int first = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (first < 0)
        return -1;
    folders.push_back(first);
    std::deque<std::string> todo = Components(relative);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // With only the root left, ".." would leave it. Otherwise dropping the last descriptor
            // returns to the folder it was opened from; after a link to "x/y" that is x, not the
            // folder holding the link.
            if (folders.size() == 1)
                return Fail(folders, EXDEV);
            ::close(folders.back());
            folders.pop_back();
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(folders.back(), name.c_str(), target, sizeof target);
        // Only a link can be read this way. For a file, a folder or a missing name the call fails,
        // and the opens further down decide the outcome.
        if (n >= 0) {
            // Exclusive creation fails on an existing link even when its target is missing.
            // Without O_EXCL the target is followed and may be created.
            if (todo.empty() && (flags & O_CREAT) && (flags & O_EXCL))
                return Fail(folders, EEXIST);
            if (++links > MaxLinks)
                return Fail(folders, ELOOP);
            // readlinkat cuts a long target silently, so a full buffer may hold only part of it.
            if (static_cast<size_t>(n) == sizeof target)
                return Fail(folders, ENAMETOOLONG);
            if (n == 0 || target[0] == '/')
                return Fail(folders, n == 0 ? ENOENT : EXDEV);
            // With "a/b/c" and b a link to "x/y", what is left becomes x, y, c, looked up from a.
            // The target's own ".." and links thus meet the same checks as those of the path.
            std::deque<std::string> parts = Components(std::string_view(target, n));
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        const int at = folders.back();
        if (todo.empty()) {
            const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            struct stat st {};
            // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so the type
            // has to be checked afterwards.
            if (fd >= 0 && (flags & O_PATH) && (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode))) {
                ::close(fd); // a name that became a link since it was read
                return Fail(folders, ELOOP);
            }
            return Done(folders, fd);
        }
        const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return Fail(folders, errno);
        folders.push_back(next);
    }
    // The path ends in a folder: open it.
    return Done(folders, ::openat(folders.back(), ".", flags | O_CLOEXEC, mode));
}

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
int OpenAt2Beneath(int rootFd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode with EINVAL unless a file may be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    const char* path = relative.empty() ? "." : relative.c_str();
    for (int tries = 0;; ++tries) { // EAGAIN: a rename raced with a ".."; try again
        const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN || tries == 8)
            return static_cast<int>(fd);
    }
}

bool ProbeOpenAt2() {
    const int fd = OpenAt2Beneath(AT_FDCWD, ".", O_PATH | O_DIRECTORY, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
#else
int OpenAt2Beneath(int, const std::string&, int, mode_t) {
    errno = ENOSYS;
    return -1;
}

bool ProbeOpenAt2() {
    return false;
}
#endif

} // namespace

bool KernelOpensBeneath() {
    // Probed at the first call and kept for the process. A false answer sends later opens through
    // WalkBeneath.
    static const bool have = ProbeOpenAt2();
    return have;
}

int OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode,
                BeneathMethod method) {
    // Links in the root path itself are followed; the limit applies to what is looked up below it.
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return -1;
    const int fd = method == BeneathMethod::Best && KernelOpensBeneath()
                       ? OpenAt2Beneath(rootFd, relative, flags, mode)
                       : WalkBeneath(rootFd, relative, flags, mode);
    const int error = errno;
    ::close(rootFd);
    errno = error;
    return fd;
}

DriveTable::DriveTable(std::map<char, std::string> folders, char currentDrive)
    : folders_(std::move(folders)), current_(currentDrive) {}

// Gives the name as the host spells it, or an empty string when nothing matches or the folder
// cannot be read. An exact match wins; otherwise the first entry readdir yields does, so names
// differing only in case depend on directory order. lstat lets a link with a missing target count
// as existing.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    struct stat st {};
    std::string direct = folder + "/" + name;
    if (lstat(direct.c_str(), &st) == 0)
        return name;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Splits a DOS name into the drive's root, its folders and the last part, which is not looked up.
// On drive C, "c:\games\..\Doc\a.txt" gives parts {"Doc"} and last "a.txt"; games need not exist,
// since ".." is resolved on the text before the host is asked. An unknown drive or a missing
// folder gives 3.
int DriveTable::walk(std::string_view dosName, std::string& root, std::string& folder,
                     std::vector<std::string>& parts, std::string& last) const {
    char drive = current_;
    if (dosName.size() >= 2 && dosName[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(dosName[0]))) {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
        dosName.remove_prefix(2);
    }
    // The two characters of the drive count even when it was not written: 125 characters after it
    // pass, 126 do not.
    if (dosName.size() + 2 > MaxNameLength) // counted with its drive
        return 3;
    auto it = folders_.find(drive);
    if (it == folders_.end())
        return 3;
    root = it->second;
    std::vector<std::string> components;
    std::string piece;
    for (char c : dosName) {
        if (c == '\\' || c == '/') {
            components.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    components.push_back(piece);
    last = components.back();
    components.pop_back();
    for (const std::string& c : components) {
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            // At the top of the drive ".." has no effect, so parts cannot reach above the root.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    // Existing folders are found without regard to case.
    std::string path = root;
    for (std::string& p : parts) {
        std::string found = FindNoCase(path, p);
        if (found.empty())
            return 3;
        // The host's spelling replaces the typed one, so callers can build the relative path from
        // parts.
        p = found;
        path += "/" + p;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return 3;
    }
    folder = path;
    return 0;
}

int DriveTable::locate(std::string_view dosName, HostName& name) const {
    std::string folder, last;
    std::vector<std::string> parts;
    int code = walk(dosName, name.root, folder, parts, last);
    if (code != 0)
        return code;
    if (last.empty() || last == "." || last == "..")
        return 2;
    std::string found = FindNoCase(folder, last);
    name.relative.clear();
    for (const std::string& p : parts)
        name.relative += p + "/";
    // A missing last name is no error here: it keeps its typed spelling, so open() can create it.
    name.relative += found.empty() ? last : found;
    return 0;
}

int DriveTable::resolve(std::string_view dosName, std::string& hostPath) const {
    HostName name;
    int code = locate(dosName, name);
    if (code == 0)
        hostPath = name.path();
    return code;
}

int DriveTable::open(std::string_view dosName, int flags, mode_t mode, int& fd) const {
    fd = -1;
    HostName name;
    if (int code = locate(dosName, name); code != 0)
        return code;
    fd = OpenBeneath(name.root, name.relative, flags, mode);
    return fd < 0 ? -1 : 0;
}

int DriveTable::remove(std::string_view dosName) const {
    HostName name;
    if (int code = locate(dosName, name); code != 0)
        return code;
    const size_t slash = name.relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.relative.substr(0, slash);
    // Without a slash, npos + 1 wraps to 0 and the entry is the whole relative path.
    const std::string entry = name.relative.substr(slash + 1);
    const int at = OpenBeneath(name.root, folder, O_PATH | O_DIRECTORY);
    if (at < 0)
        return -1;
    // Works on the entry in the opened folder: a link is removed itself, not its target, and
    // without AT_REMOVEDIR a folder is refused.
    const int result = ::unlinkat(at, entry.c_str(), 0);
    const int error = errno;
    ::close(at);
    errno = error;
    return result == 0 ? 0 : -1;
}

int DriveTable::locatePattern(std::string_view pattern, HostName& folder,
                              std::string& namePattern) const {
    std::string path;
    std::vector<std::string> parts;
    int code = walk(pattern, folder.root, path, parts, namePattern);
    // A pattern ending in a separator names no files: code 2.
    if (code == 0 && namePattern.empty())
        return 2;
    folder.relative.clear();
    for (const std::string& p : parts)
        folder.relative += (folder.relative.empty() ? "" : "/") + p;
    return code;
}

int DriveTable::resolvePattern(std::string_view pattern, std::string& hostFolder,
                               std::string& namePattern) const {
    HostName folder;
    int code = locatePattern(pattern, folder, namePattern);
    if (code == 0)
        hostFolder = folder.relative.empty() ? folder.root : folder.path();
    return code;
}

// "?" takes exactly one character, "*" any number, and "*.*" also matches names without a dot. For
// "*b" and "abb", the star first takes nothing, then "a", then "ab" when the first "b" leaves name
// over, and the match succeeds.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*")
        return true;
    // Iterative match with one backtrack point for '*'.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries the pattern after it. Earlier
            // stars need no retry.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing; anything else left over means the name was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace pcsim
