/*
 * Hands RecLive to the DOS runtime and returns its result as exit code.
 */
#include "platform/dos/dos.h"
#include "recorders/reclive/reclive.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RECLIVE", &RecLive);
}
