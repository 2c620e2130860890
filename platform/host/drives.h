// DOS names on host folders: the drive table, '\' to '/', existing names found without
// regard to case, ".." stopping at the drive's root as DOS does.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pcsim {

class DriveTable {
  public:
    explicit DriveTable(std::map<char, std::string> folders, char currentDrive = 'C');

    // The host path for a DOS name, or a DOS error code: 3 (path not found: no such drive or
    // folder, or a name of more than 127 characters counted with its drive), 2 (empty name).
    int resolve(std::string_view dosName, std::string& hostPath) const;
    // The host folder and the last component (wildcards allowed) of a search pattern.
    int resolvePattern(std::string_view pattern, std::string& hostFolder,
                       std::string& namePattern) const;
    char currentDrive() const { return current_; }
    const std::map<char, std::string>& folders() const { return folders_; }

  private:
    int walk(std::string_view dosName, std::string& folder, std::vector<std::string>& parts,
             std::string& last) const;
    std::map<char, std::string> folders_;
    char current_;
};

// DOS wildcard match, without regard to case: '?' one character, '*' any run; "*.*" matches
// every name, dotted or not.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The entry of `folder` whose name equals `name` without regard to case ("" if none).
std::string FindNoCase(const std::string& folder, const std::string& name);

} // namespace pcsim
