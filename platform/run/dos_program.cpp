// The program's parameters and environment, and the program wrapper.
#include "program_help.h"
#include "session.h"
#include "sound_blaster16.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace dos {

using detail::Dos;

bool AnswerHelpOrVersion(int argc, char** argv, const char* name, int& code) {
    if (argc != 2)
        return false;
    const bool help = std::strcmp(argv[1], "--help") == 0;
    // Past this test the argument is one of the two options, and a false `help` means --version.
    if (!help && std::strcmp(argv[1], "--version") != 0)
        return false;
    const detail::ProgramHelpEntry* entry = nullptr;
    for (int i = 0; i < detail::ProgramHelpCount; ++i)
        if (std::strcmp(detail::ProgramHelpTable[i].name, name) == 0)
            entry = &detail::ProgramHelpTable[i];
    // A name missing from the help table leaves the option to the program as an ordinary argument.
    if (!entry)
        return false;
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With the signal ignored, a reader that has closed the pipe shows up as a failed write below
    // and gives exit code 1.
    std::signal(SIGPIPE, SIG_IGN);
    if (help)
        std::fputs(entry->text, stdout);
    else
        std::printf("%s (S/PDIF toolkit) %s\n", lower.c_str(), detail::ToolkitVersion);
    code = 0;
    // Output is buffered, so an error may appear only at the flush; ferror also catches one from
    // an earlier partial write of a long text.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", lower.c_str());
        code = 1;
    }
    return true;
}

int RunProgram(int argc, char** argv, const char* name, void (*mainRoutine)(),
               ProgramScreen screen) {
    // Comes before the configuration is read, so --help works even with a bad PCSIM_* value.
    // `code` has no initial value and is read only when the call returned true and set it.
    if (int code; AnswerHelpOrVersion(argc, argv, name, code))
        return code;
    std::signal(SIGPIPE, SIG_IGN); // a closed console is a write error, not a kill
    pcsim::ConfigError configError;
    auto config = pcsim::ReadProcessConfig(configError);
    if (!config) {
        std::fprintf(stderr, "pcsim: %s\n", configError.line().c_str());
        return 2;
    }
    const bool window = screen == ProgramScreen::Window;
    // Must precede Session::Create, which copies the configuration into the session.
    if (window)
        config->noTerminalKeys = true;
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    auto session = pcsim::Session::Create(*config, args, name, window ? nullptr : stdout, error);
    if (!session) {
        std::fprintf(stderr, "pcsim: %s\n", error.c_str());
        return 2;
    }
    session->setCatchSignals(true);
    // The session is current from Create on, which is how the main routine's calls to Dos() find
    // its state; it is destroyed once the exit code is known.
    return session->run(mainRoutine);
}

int RunDosProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    return RunProgram(argc, argv, name, mainRoutine, ProgramScreen::Terminal);
}

// ---------------------------------------------------------------- program environment

int ParamCount() {
    // Leaves out the program name at index 0. Session::startDos puts one there when the list is
    // empty, so the result is not negative during a run.
    return static_cast<int>(Dos().args.size()) - 1;
}

std::string ParamStr(int n) {
    auto& args = Dos().args;
    if (n < 0 || static_cast<size_t>(n) >= args.size())
        return {};
    // Index 0 is the program name and 1 to ParamCount() are the parameters; other indexes gave an
    // empty string above.
    return args[static_cast<size_t>(n)];
}

// The DOS environment: the host's, and BLASTER as the configured card's installation set
// it, unless the host sets BLASTER itself (then as given; empty is none).
std::string GetEnv(std::string_view name) {
    // getenv needs a terminating zero, which a string_view does not promise.
    std::string key(name);
    const char* v = std::getenv(key.c_str());
    // A variable set to nothing is still non-null, so an empty BLASTER on the host hides the
    // card's. Without a current session there is no card record to read.
    if (v || key != "BLASTER" || !pcsim::CurrentSession())
        return v ? v : "";
    const pcsim::SoundBlasterSetting& sb =
        pcsim::CurrentSession()->config().device<pcsim::SoundBlasterSetting>();
    if (!sb.present)
        return "";
    return pcsim::BlasterText(sb.port, sb.irq, sb.dma, sb.hdma, sb.mpu, sb.dspMajor);
}

} // namespace dos
