// The two builds of the disassembler: each a constant record handed to DisassemblerMain.
#include "mcs51-disassembler/builds.h"

#include "mcs51-disassembler/program.h"

namespace mcs51 {

namespace {

// VORTA: the image buffer is three 32768-byte blocks from the heap, counts are 32 bits wide.
const BuildRecord VortaBuild = {"VORTA", 3, nullptr, 0xFFFFFFFF};

// QUENTAR, the earlier build: one static 32768-byte image buffer, counts 16 bits wide.
uint8_t QuentarImageArea[BufferBlockSize];

const BuildRecord QuentarBuild = {"QUENTAR", 1, QuentarImageArea, 0xFFFF};

} // namespace

void VortaMain() {
    DisassemblerMain(VortaBuild);
}

void QuentarMain() {
    DisassemblerMain(QuentarBuild);
}

} // namespace mcs51
