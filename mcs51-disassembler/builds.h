// The disassembler's builds, each run as a program's main routine.
#pragma once

namespace mcs51 {

// VORTA: the image buffer is three 32768-byte blocks from the heap, counts are 32 bits wide.
void VortaMain();

// QUENTAR, the earlier build: one static 32768-byte image buffer, counts 16 bits wide.
void QuentarMain();

} // namespace mcs51
