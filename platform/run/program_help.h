// --help and --version, answered before a program's machine is set up.
#pragma once

namespace dos {

// When the only argument is --help or --version, writes the program's usage or the version
// to standard output and returns true with the exit code in `code` (0, or 1 when standard
// output cannot take it); otherwise returns false and the arguments are the program's own.
bool AnswerHelpOrVersion(int argc, char** argv, const char* name, int& code);

// Who has the screen and the keyboard: the host terminal (a DOS program's console is passed
// through, keys come from it unless scripted) or the window system (neither is used).
enum class ProgramScreen { Terminal, Window };

// The one program runner: --help and --version, the configuration, the machine, the main
// routine with the program-end rules. A bad PCSIM_* value is one line and exit code 2.
int RunProgram(int argc, char** argv, const char* name, void (*mainRoutine)(),
               ProgramScreen screen);

namespace detail {

struct ProgramHelpEntry {
    const char* name;    // upper case, as the program names itself
    const char* summary; // one sentence, for pcsim --list
    const char* text;    // the --help text
};

// Made from docs/programs.txt at build time.
extern const ProgramHelpEntry ProgramHelpTable[];
extern const int ProgramHelpCount;
extern const char* const ToolkitVersion;

} // namespace detail

} // namespace dos
