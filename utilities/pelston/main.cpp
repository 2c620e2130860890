/*
 * Runs Pelston through the DOS runner, whose result is the exit code.
 */
#include "platform/dos/dos.h"
#include "utilities/pelston/pelston.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "PELSTON", &Pelston);
}
