// Program end, the run-time error, the program's parameters and environment, and the
// program wrapper.
#include "platform/devices/sound_blaster16.h"
#include "platform/session.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>

// Ends a DOS program, words its run-time errors, answers its questions about arguments and
// environment, and runs its main routine inside a pcsim session. RunDosProgram goes from host
// environment to configuration to session, and hands the session the routine. Exit procedures and
// parameters live in the state that Dos() returns. Halt and RaiseRunTimeError leave by throwing,
// so nothing after a call to them runs.
extern char** environ;

namespace dos {

using detail::Dos;

// ---------------------------------------------------------------- program end

void Halt(int code) {
    throw HaltRequest{code};
}

std::string RunTimeMessage(int code) {
    switch (code) {
    case DosFileNotFound:
        return "file not found";
    case DosPathNotFound:
        return "path not found";
    case DosTooManyFiles:
        return "too many open files";
    case DosAccessDenied:
        return "file access denied";
    case DosInvalidHandle:
        return "invalid file handle";
    case DosArenaTrashed:
        return "memory control blocks destroyed";
    case RtDiskRead:
        return "disk read error";
    case RtDiskWrite:
        return "disk write error";
    case RtFileNotOpen:
        return "file not open";
    case RtNotOpenForInput:
        return "file not open for input";
    case RtNotOpenForOutput:
        return "file not open for output";
    case RtInvalidNumber:
        return "invalid numeric format";
    case RtHeapOverflow:
        return "heap overflow";
    case 204:
        return "invalid pointer operation";
    default:
        return "error";
    }
}

// Never returns. The subject is added in brackets only when there is one: code 204 with subject
// "p" gives "Run-time error 204: invalid pointer operation (p)".
void RaiseRunTimeError(int code, std::string_view subject) {
    std::string text = "Run-time error " + std::to_string(code) + ": " + RunTimeMessage(code);
    if (!subject.empty())
        text += " (" + std::string(subject) + ")";
    throw RunTimeError(code, text);
}

void AddExitProc(std::function<void()> proc) {
    Dos().exitProcs.push_back(std::move(proc));
}

// Plain function pointers are kept in a list of their own because std::function objects can't be
// compared with each other; a pointer already in it is ignored.
void AddExitProcOnce(void (*proc)()) {
    auto& once = Dos().exitProcsOnce;
    if (std::find(once.begin(), once.end(), proc) != once.end())
        return;
    once.push_back(proc);
    AddExitProc(proc);
}

int RunDosProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    std::signal(SIGPIPE, SIG_IGN); // a closed console is a write error, not a kill
    std::vector<std::string> environment;
    // environ itself may be null, hence the test before the dereference; the array ends at a null
    // entry.
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    pcsim::ConfigError configError;
    auto config = pcsim::ReadConfig(environment, configError);
    if (!config) {
        std::fprintf(stderr, "pcsim: %s\n", configError.line().c_str());
        return 2;
    }
    // A start time from the configuration wins. Otherwise the clock starts at the host's local
    // time of day, in seconds: 01:02:03 becomes 3600 + 120 + 3 = 3723.
    if (!config->startTicks) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        config->startTicks =
            pcsim::TicksForTimeOfDay(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
    }
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    auto session = pcsim::Session::Create(*config, args, name, stdout, error);
    if (!session) {
        std::fprintf(stderr, "pcsim: %s\n", error.c_str());
        return 2;
    }
    session->setCatchSignals(true);
    return session->run(mainRoutine);
}

// ---------------------------------------------------------------- program environment

int ParamCount() {
    // Entry 0 is not counted: three entries give 2, so the valid indices for ParamStr run from 0
    // to ParamCount().
    return static_cast<int>(Dos().args.size()) - 1;
}

std::string ParamStr(int n) {
    auto& args = Dos().args;
    // An index out of range gives an empty string, which looks the same as an empty argument.
    if (n < 0 || static_cast<size_t>(n) >= args.size())
        return {};
    return args[static_cast<size_t>(n)];
}

// The DOS environment: the host's, and BLASTER as the configured card's installation set
// it, unless the host sets BLASTER itself (then as given; empty is none).
std::string GetEnv(std::string_view name) {
    // getenv needs a terminated string, which a string_view doesn't promise.
    std::string key(name);
    const char* v = std::getenv(key.c_str());
    if (v || key != "BLASTER" || !pcsim::HaveMachine())
        return v ? v : "";
    const pcsim::SoundBlasterSetting& sb = pcsim::CurrentMachine().config().soundBlaster;
    if (!sb.present)
        return "";
    return pcsim::BlasterText(sb.port, sb.irq, sb.dma, sb.hdma, sb.mpu, sb.dspMajor);
}

} // namespace dos
