// The directory search and names: FindFirst, DirectoryPart, SameFile.
#include "platform/dos.h"
#include "platform/dos/state.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dos {

using detail::Dos;

// Works on host files through DOS names, which the drive table first resolves to host paths. The
// search gathers all matching regular files but hands back one name and keeps no position for a
// later call; foundName changes only on success.
int FindFirst(std::string_view pattern, std::string& foundName) {
    std::string folder, namePattern;
    int code = Dos().drives.resolvePattern(pattern, folder, namePattern);
    if (code != 0)
        return code;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return DosPathNotFound;
    std::vector<std::string> matches;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') // hidden on the host: not searched
            continue;
        struct stat st {};
        // The entry name is relative to the folder, so the path is joined; stat follows symbolic
        // links, so a link to a regular file counts.
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (pcsim::WildcardMatch(namePattern, name))
            matches.push_back(name);
    }
    closedir(dir);
    if (matches.empty()) {
        bool wild = namePattern.find_first_of("*?") != std::string::npos;
        return wild ? DosNoMoreFiles : DosFileNotFound;
    }
    // readdir promises no order; taking the smallest name by byte value makes the result
    // repeatable.
    foundName = *std::min_element(matches.begin(), matches.end());
    return 0;
}

// The separator stays: "A:X.TXT" gives "A:", and a bare name gives an empty string.
std::string DirectoryPart(std::string_view name) {
    size_t cut = name.find_last_of("\\:/");
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

bool SameFile(std::string_view a, std::string_view b) {
    std::string pathA, pathB;
    struct stat fileA {};
    struct stat fileB {};
    const pcsim::DriveTable& drives = Dos().drives;
    // Device and inode identify the file, so different spellings or links match; a file that does
    // not exist is not even the same as itself.
    return drives.resolve(a, pathA) == 0 && drives.resolve(b, pathB) == 0 &&
           stat(pathA.c_str(), &fileA) == 0 && stat(pathB.c_str(), &fileB) == 0 &&
           fileA.st_dev == fileB.st_dev && fileA.st_ino == fileB.st_ino;
}

} // namespace dos
