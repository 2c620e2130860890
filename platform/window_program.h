// The program runner for a window program: the machine as for a DOS program, but no console
// on the host terminal and no terminal keyboard; the window system owns the screen and keys.
#pragma once

namespace dos {

// Reads the configuration, builds the machine and runs the main routine with the program-end
// rules (Halt, the run-time error, exit procedures most recent first, the vector check).
// Returns the exit code; a bad PCSIM_* value is one line on standard error and code 2.
int RunWindowProgram(int argc, char** argv, const char* name, void (*mainRoutine)());

// Realtime: lets virtual time run up to the wall clock, serving the device events and
// interrupts due on the way. The window system calls it whenever control comes back from a
// wait, and often enough while it waits that the step stays short. Fast: does nothing.
void CatchUpWithWallClock();

// Ends the program the way a stop signal does when one has arrived (see Session::run).
void CheckStopRequest();

// Whether the machine runs paced to the wall clock.
bool RealtimeSpeed();

} // namespace dos
