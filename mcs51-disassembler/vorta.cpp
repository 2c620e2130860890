// VORTA: the image buffer is three 32768-byte blocks from the heap, counts are 32 bits wide.
#include "mcs51-disassembler/program.h"
#include "platform/dos.h"

namespace {

const mcs51::BuildRecord VortaBuild = {"VORTA", 3, nullptr, 0xFFFFFFFF};

void VortaMain() {
    mcs51::DisassemblerMain(VortaBuild);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "VORTA", VortaMain);
}
