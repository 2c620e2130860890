// The directory search and names: FindFirst, DirectoryPart, SameFile.
#include "dos.h"
#include "state.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dos {

using detail::Dos;

// The search resolves the pattern to a host folder and a name pattern, collects the regular files
// that match, and returns the first in byte order, so the answer does not depend on the order
// readdir gives. A failure returns a DOS code and leaves foundName alone. File identity is judged
// by what names open to on the host, while the directory part is cut from the text without
// touching the disk.
int FindFirst(std::string_view pattern, std::string& foundName) {
    pcsim::HostName folder;
    std::string namePattern;
    int code = Dos().drives.locatePattern(pattern, folder, namePattern);
    if (code != 0)
        return code;
    const int fd = pcsim::OpenBeneath(folder.root, folder.relative, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        // When fdopendir fails the descriptor is still ours to close; once it succeeds, closedir
        // closes it.
        if (fd >= 0)
            ::close(fd);
        return DosPathNotFound;
    }
    // Entries are opened from the drive's root, not from the folder, so they need its path in
    // front.
    const std::string prefix = folder.relative.empty() ? "" : folder.relative + "/";
    std::vector<std::string> matches;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') // hidden on the host: not searched
            continue;
        if (!pcsim::WildcardMatch(namePattern, name))
            continue;
        // a link counts as what it names, when that is a normal file inside the drive
        const int entry = pcsim::OpenBeneath(folder.root, prefix + name, O_PATH);
        struct stat st {};
        // O_PATH needs no read permission on the file itself, so an unreadable file is still
        // found.
        const bool file = entry >= 0 && fstat(entry, &st) == 0 && S_ISREG(st.st_mode);
        if (entry >= 0)
            ::close(entry);
        if (file)
            matches.push_back(name);
    }
    closedir(dir);
    if (matches.empty()) {
        bool wild = namePattern.find_first_of("*?") != std::string::npos;
        return wild ? DosNoMoreFiles : DosFileNotFound;
    }
    foundName = *std::min_element(matches.begin(), matches.end());
    return 0;
}

// The separator stays: "C:\A\B.TXT" gives "C:\A\", "C:X" gives "C:", and a bare name gives an
// empty string.
std::string DirectoryPart(std::string_view name) {
    size_t cut = name.find_last_of("\\:/");
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

// Device and inode together identify a file, so two spellings or hard links compare equal. A name
// that cannot be opened equals nothing, not even itself.
bool SameFile(std::string_view a, std::string_view b) {
    const pcsim::DriveTable& drives = Dos().drives;
    struct stat fileA {};
    struct stat fileB {};
    auto identify = [&](std::string_view name, struct stat& st) {
        int fd = -1;
        const bool found = drives.open(name, O_PATH, 0, fd) == 0 && fstat(fd, &st) == 0;
        if (fd >= 0)
            ::close(fd);
        return found;
    };
    return identify(a, fileA) && identify(b, fileB) && fileA.st_dev == fileB.st_dev &&
           fileA.st_ino == fileB.st_ino;
}

} // namespace dos
