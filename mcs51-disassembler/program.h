// The main program shared by VORTA and QUENTAR: parameters and prompts, the input search,
// the options, and the listing run over the platform's files and screen.
#pragma once

#include "mcs51-disassembler/mcs51.h"

namespace mcs51 {

// Runs the whole program for one build; called as the program's main routine.
void DisassemblerMain(const BuildRecord& build);

[[noreturn]] void ReportError(int code);

} // namespace mcs51
