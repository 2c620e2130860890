// The window program runner and the clock's catch-up after the window system's waits.
#include "platform/window_program.h"

#include "platform/program_help.h"
#include "platform/session.h"

#include <csignal>
#include <cstdio>

namespace dos {

int RunWindowProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    if (int code; AnswerHelpOrVersion(argc, argv, name, code))
        return code;
    std::signal(SIGPIPE, SIG_IGN);
    pcsim::ConfigError configError;
    auto config = pcsim::ReadProcessConfig(configError);
    if (!config) {
        std::fprintf(stderr, "pcsim: %s\n", configError.line().c_str());
        return 2;
    }
    // The window system has the keyboard: no terminal keys, no console passed through.
    config->keysScripted = true;
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    auto session = pcsim::Session::Create(*config, args, name, nullptr, error);
    if (!session) {
        std::fprintf(stderr, "pcsim: %s\n", error.c_str());
        return 2;
    }
    session->setCatchSignals(true);
    return session->run(mainRoutine);
}

bool RealtimeSpeed() {
    // Tested first, so the current machine is asked for only when there is one; outside a run the
    // answer is false.
    return pcsim::HaveMachine() &&
           pcsim::CurrentMachine().settings().speed == pcsim::Speed::Realtime;
}

void CatchUpWithWallClock() {
    if (!RealtimeSpeed())
        return;
    pcsim::Machine& m = pcsim::CurrentMachine();
    // No time is spent from inside a handler; a later call outside it can make up the lag.
    if (m.inHandler())
        return;
    // The pace error is negative when virtual time lags, so -0.002 gives 0.002 behind and a spend
    // of 2000000. A machine on time or ahead spends nothing.
    double behind = -m.paceError();
    if (behind > 0)
        m.spend(static_cast<pcsim::Time>(behind * 1e9));
}

bool IsPlatformEnd(std::exception_ptr e) {
    try {
        // Rethrowing is how the type behind the pointer is found, so `e` must not be null.
        std::rethrow_exception(e);
    } catch (const HaltRequest&) {
        return true;
    } catch (const pcsim::StopRequested&) {
        return true;
    } catch (const pcsim::KeyboardClosed&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::map<char, std::string> DriveFolders() {
    return detail::HaveDos() ? detail::Dos().drives.folders() : std::map<char, std::string>{};
}

int ResolveDosName(std::string_view dosName, std::string& hostPath) {
    // Outside a run `hostPath` is left untouched.
    return detail::HaveDos() ? detail::Dos().drives.resolve(dosName, hostPath) : 2;
}

std::optional<pcsim::AudioOutSetting> WaveAudioSetting() {
    const pcsim::Session* session = pcsim::CurrentSession();
    return session ? session->config().waveOut : std::nullopt;
}

void CheckStopRequest() {
    if (pcsim::HaveMachine())
        pcsim::CurrentMachine().checkStop();
}

} // namespace dos
