/*
 * Runs LptRamT through the DOS runner, whose result is the exit code.
 */
#include "platform/dos/dos.h"
#include "utilities/lptramt/lptramt.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "LPTRAMT", &LptRamT);
}
