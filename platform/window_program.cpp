// The window program runner and the clock's catch-up after the window system's waits.
#include "platform/window_program.h"

#include "platform/program_help.h"
#include "platform/session.h"

namespace dos {

int RunWindowProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    return RunProgram(argc, argv, name, mainRoutine, ProgramScreen::Window);
}

bool RealtimeSpeed() {
    return pcsim::HaveMachine() && pcsim::CurrentMachine().config().speed == pcsim::Speed::Realtime;
}

void CatchUpWithWallClock() {
    if (!RealtimeSpeed())
        return;
    pcsim::Machine& m = pcsim::CurrentMachine();
    if (m.inHandler())
        return;
    double behind = -m.paceError();
    if (behind > 0)
        m.spend(static_cast<pcsim::Time>(behind * 1e9));
}

void CheckStopRequest() {
    if (pcsim::HaveMachine())
        pcsim::CurrentMachine().checkStop();
}

} // namespace dos
