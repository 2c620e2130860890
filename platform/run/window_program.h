// The program runner for a window program: the machine as for a DOS program, but no console
// on the host terminal and no terminal keyboard; the window system owns the screen and keys.
#pragma once

#include "audio_outputs.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Whether `e` is one of the platform's ends of a program (Halt, a stop request, a keyboard
// that can give no more keys) rather than an error.
bool IsPlatformEnd(std::exception_ptr e);
// Whether `e` is the host's stop request (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
bool IsStopSignal(std::exception_ptr e);

// The host folders behind the drive letters of the running program; empty outside a run.
std::map<char, std::string> DriveFolders();

// A DOS name's host path through the drive table, with every link on the way resolved
// beneath the drive's folder, or a DOS error code (2 outside a run, 2 for no such file, 3
// for a link out of the drive).
int ResolveDosName(std::string_view dosName, std::string& hostPath);

// Where the window system's wave-audio device plays (PCSIM_WAVEOUT, read at start); nullopt
// when it was not given or outside a run.
std::optional<pcsim::AudioOutSetting> WaveAudioSetting();

} // namespace dos
