// The window program runner and the clock's catch-up after the window system's waits.
#include "window_program.h"

#include "file_io.h"
#include "program_help.h"
#include "session.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

int RunWindowProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    return RunProgram(argc, argv, name, mainRoutine, ProgramScreen::Window);
}

bool RealtimeSpeed() {
    return pcsim::HaveMachine() &&
           pcsim::CurrentMachine().settings().speed == pcsim::Speed::Realtime;
}

void CatchUpWithWallClock() {
    if (!RealtimeSpeed())
        return;
    pcsim::Machine& m = pcsim::CurrentMachine();
    // No time is spent from inside a handler; the lag is measured afresh on each call, so a later
    // call can still make it up.
    if (m.inHandler())
        return;
    // The pace error is negative while virtual time lags: -0.004 gives 0.004 and spends 4,000,000,
    // while zero or a positive error spends nothing.
    double behind = -m.paceError();
    if (behind > 0)
        m.spend(static_cast<pcsim::Time>(behind * 1e9));
}

// Rethrows to sort the exception by type, as an exception_ptr can't be inspected directly; `e`
// must not be null.
bool IsPlatformEnd(std::exception_ptr e) {
    try {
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

// Halt and a closed keyboard give false here, though IsPlatformEnd accepts them.
bool IsStopSignal(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const pcsim::StopRequested&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::map<char, std::string> DriveFolders() {
    return detail::HaveDos() ? detail::Dos().drives.folders() : std::map<char, std::string>{};
}

int ResolveDosName(std::string_view dosName, std::string& hostPath) {
    if (!detail::HaveDos())
        return 2;
    int fd = -1;
    // O_PATH gives a descriptor that only locates the file, so no read permission on it is needed.
    const int code = detail::Dos().drives.open(dosName, O_PATH, 0, fd);
    // A positive code is already a DOS error; a negative one means errno holds the cause,
    // translated before another call can change it.
    if (code != 0)
        return code > 0 ? code : detail::ErrnoToDos(errno, false);
    // The file itself, with no link left on the way that could lead elsewhere.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    ::close(fd);
    // readlink adds no terminator and cuts silently, so a full buffer may be a truncated path;
    // then, or on failure, the drive table resolves the name instead.
    if (n <= 0 || static_cast<size_t>(n) == sizeof target)
        return detail::Dos().drives.resolve(dosName, hostPath);
    hostPath.assign(target, static_cast<size_t>(n));
    return 0;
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
