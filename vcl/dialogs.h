// The save dialog.
#pragma once

#include <set>
#include <string>

namespace vcl {

enum TOpenOption { ofOverwritePrompt, ofCreatePrompt, ofPathMustExist, ofExtensionDifferent };

class TSaveDialog {
  public:
    std::string Title;
    // "Name|pattern[|Name|pattern...]"
    std::string Filter;
    std::string DefaultExt;
    std::set<TOpenOption> Options;
    // The chosen file as a DOS path ("C:\SUB\NAME.WAV").
    std::string FileName;
    // Runs the dialog; false when it is cancelled. The folders offered are those of the
    // machine's drives, starting with the current drive; ofExtensionDifferent is set in
    // Options when the chosen extension is not DefaultExt.
    bool Execute();
};

// The DOS path of a host file on one of the machine's drives, or "" when it is on none.
std::string DosPathOfHostFile(const std::string& hostPath);

} // namespace vcl
