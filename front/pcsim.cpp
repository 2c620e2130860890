// pcsim NAME [ARGUMENTS...]: runs the toolkit's program NAME in this process's place.
#include "platform/run/program_help.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using dos::detail::ProgramHelpCount;
using dos::detail::ProgramHelpEntry;
using dos::detail::ProgramHelpTable;

const char Usage[] =
    "Usage: pcsim NAME [ARGUMENT...]   runs the toolkit's program NAME\n"
    "       pcsim NAME --help           that program's usage and example\n"
    "       pcsim --list | --help | --version\n"
    "Runs a program of the S/PDIF toolkit on the simulated PC, in pcsim's own\n"
    "place: its exit status, signals and terminal are the program's. pcsim --list\n"
    "names the programs; the simulated PC is set with PCSIM_* environment\n"
    "variables: see pcsim(1), pcsim(7) and pcsim-NAME(1).\n";

std::string Lower(const char* text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A name as typed, on one line: control characters escaped.
std::string Shown(const char* text) {
    std::string shown;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n')
            shown += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else
            shown += static_cast<char>(c);
    }
    return shown;
}

const ProgramHelpEntry* FindProgram(const std::string& name) {
    for (int i = 0; i < ProgramHelpCount; ++i)
        if (Lower(ProgramHelpTable[i].name) == name)
            return &ProgramHelpTable[i];
    return nullptr;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The programs' folder: the package's beside this command's own, else this command's own (a
// build tree). Found from the executable itself, never from PATH or the current folder.
bool ProgramsFolder(std::string& folder) {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return false;
    std::string self(buffer.data(), static_cast<size_t>(length));
    folder = self.substr(0, self.rfind('/'));
    const std::string package = folder + "/" + TOOLKIT_PROGRAMS_FOLDER;
    if (IsFolder(package)) {
        char* resolved = realpath(package.c_str(), nullptr);
        folder = resolved ? resolved : package;
        std::free(resolved);
    }
    return true;
}

int Written() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("pcsim: cannot write to standard output\n", stderr);
        return 1;
    }
    return 0;
}

// One program a line, the summary wrapped within 80 columns under its first word.
int List(const std::string& folder) {
    constexpr size_t Indent = 10, Width = 80;
    for (int i = 0; i < ProgramHelpCount; ++i) {
        const std::string name = Lower(ProgramHelpTable[i].name);
        const bool there = access((folder + "/" + name).c_str(), X_OK) == 0;
        std::string text =
            std::string(ProgramHelpTable[i].summary) + (there ? "" : " (not installed)");
        std::string line = name + std::string(Indent - name.size(), ' ');
        size_t column = Indent;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(at, end - at);
            if (column > Indent && column + 1 + word.size() > Width) {
                line += "\n" + std::string(Indent, ' ');
                column = Indent;
            } else if (column > Indent) {
                line += ' ';
                ++column;
            }
            line += word;
            column += word.size();
            at = end + 1;
        }
        std::puts(line.c_str());
    }
    return Written();
}

} // namespace

int main(int argc, char** argv) {
    // a closed pipe is a write error for --list; the program gets the disposition pcsim got
    const auto pipeDisposition = std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help") {
        std::fputs(Usage, stdout);
        return Written();
    }
    if (first == "--version") {
        std::printf("pcsim (S/PDIF toolkit) %s\n", dos::detail::ToolkitVersion);
        return Written();
    }
    std::string folder;
    if (!ProgramsFolder(folder)) {
        std::fprintf(stderr, "pcsim: cannot find its own folder: %s\n", std::strerror(errno));
        return 126;
    }
    if (first == "--list")
        return List(folder);
    const ProgramHelpEntry* program =
        first.empty() || first[0] == '-' ? nullptr : FindProgram(Lower(argv[1]));
    if (!program) {
        std::fprintf(stderr, "pcsim: '%s' is no program of the toolkit (pcsim --list names them)\n",
                     Shown(argv[1]).c_str());
        return 2;
    }
    const std::string path = folder + "/" + Lower(program->name);
    std::vector<char*> args{const_cast<char*>(path.c_str())};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    std::signal(SIGPIPE, pipeDisposition);
    execv(path.c_str(), args.data());
    const int error = errno;
    if (error == ENOENT) {
        std::fprintf(stderr, "pcsim: %s is not installed (no %s)\n", Lower(program->name).c_str(),
                     path.c_str());
        return 127;
    }
    std::fprintf(stderr, "pcsim: cannot run %s: %s\n", path.c_str(), std::strerror(error));
    return 126;
}
