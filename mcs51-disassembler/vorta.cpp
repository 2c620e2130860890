#include "mcs51-disassembler/builds.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "VORTA", &mcs51::VortaMain);
}
