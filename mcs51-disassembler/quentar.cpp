// QUENTAR, the earlier build: one static 32768-byte image buffer, counts 16 bits wide.
#include "mcs51-disassembler/program.h"
#include "platform/dos.h"

namespace {

uint8_t QuentarImageArea[mcs51::BufferBlockSize];

const mcs51::BuildRecord QuentarBuild = {"QUENTAR", 1, QuentarImageArea, 0xFFFF};

void QuentarMain() {
    mcs51::DisassemblerMain(QuentarBuild);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "QUENTAR", QuentarMain);
}
