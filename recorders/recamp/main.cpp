/*
 * Hands RecAmp to the DOS runtime and returns its result as exit code.
 */
#include "platform/dos/dos.h"
#include "recorders/recamp/recamp.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RECAMP", &RecAmp);
}
