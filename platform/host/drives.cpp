/*
 * Turns DOS names into host paths by matching them against what is on the host's disk. A shared
 * walk picks the drive, splits the name at either slash, folds parent steps and then finds each
 * folder in turn; the two public lookups differ in how they treat the last component. Nothing is
 * remembered between calls, so each lookup reads the host folders again.
 */
#include "platform/host/drives.h"

#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace pcsim {

namespace {
// DOS's path buffers hold 128 bytes: a name of up to 127 characters with its drive and the
// closing zero. A longer one is path not found and never reaches the host.
constexpr size_t MaxNameLength = 127;
} // namespace

// Keys must be capital letters: walk() capitalizes a typed drive letter but looks up currentDrive
// as given.
DriveTable::DriveTable(std::map<char, std::string> folders, char currentDrive)
    : folders_(std::move(folders)), current_(currentDrive) {}

std::string FindNoCase(const std::string& folder, const std::string& name) {
    struct stat st {};
    std::string direct = folder + "/" + name;
    // An exact spelling wins over names that differ in case. lstat also accepts a link whose
    // target is gone.
    if (lstat(direct.c_str(), &st) == 0)
        return name;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
        // If several entries differ only in case, the first that readdir gives is taken.
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

int DriveTable::walk(std::string_view dosName, std::string& folder, std::vector<std::string>& parts,
                     std::string& last) const {
    char drive = current_;
    if (dosName.size() >= 2 && dosName[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(dosName[0]))) {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
        dosName.remove_prefix(2);
    }
    // The drive counts even when it was not typed: 125 characters after it pass (127), 126 give 3.
    if (dosName.size() + 2 > MaxNameLength) // counted with its drive
        return 3;
    auto it = folders_.find(drive);
    if (it == folders_.end())
        return 3;
    folder = it->second;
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
    // Pushed even when empty, so back() has an element; a name ending in a slash leaves `last`
    // empty.
    components.push_back(piece);
    last = components.back();
    components.pop_back();
    for (const std::string& c : components) {
        if (c.empty() || c == ".")
            continue;
        // Folded before the disk is looked at, so a step into a missing folder and back out again
        // still resolves.
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    // Existing folders are found without regard to case.
    std::string path = folder;
    for (std::string& p : parts) {
        std::string found = FindNoCase(path, p);
        if (found.empty())
            return 3;
        p = found;
        path += "/" + p;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return 3;
    }
    folder = path;
    return 0;
}

int DriveTable::resolve(std::string_view dosName, std::string& hostPath) const {
    std::string folder, last;
    std::vector<std::string> parts;
    int code = walk(dosName, folder, parts, last);
    if (code != 0)
        return code;
    if (last.empty() || last == "." || last == "..")
        return 2;
    // No match is still success: the typed name is kept, so a file yet to be created gets a path.
    std::string found = FindNoCase(folder, last);
    hostPath = folder + "/" + (found.empty() ? last : found);
    return 0;
}

int DriveTable::resolvePattern(std::string_view pattern, std::string& hostFolder,
                               std::string& namePattern) const {
    std::vector<std::string> parts;
    int code = walk(pattern, hostFolder, parts, namePattern);
    if (code == 0 && namePattern.empty())
        return 2;
    return code;
}

// After a mismatch the last '*' takes one more character and matching resumes behind it. A*B on
// AXBB: the star takes X and B matches the third character, but the name goes on, so the star
// takes XB and B matches the last.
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
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace pcsim
