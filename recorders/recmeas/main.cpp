/*
 * Hands RecMeas to the DOS runtime and returns its result as exit code.
 */
#include "platform/dos/dos.h"
#include "recorders/recmeas/recmeas.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RECMEAS", &RecMeas);
}
