// RECAMP: every incoming word multiplied by the factor on the command line, in the realtime
// monitor and in the WAV recording; clipping during the monitor refuses the recording.
#pragma once

#include <cstdint>
#include <string>

void RecAmp();

// The elapsed time of a recording of `bytes` bytes at 176400 bytes a second, as mm:ss.hh
// (the minutes' last two digits).
std::string ElapsedTime(uint32_t bytes);
