/*
 * Runs RawTest through the DOS runner, whose result is the exit code.
 */
#include "platform/dos/dos.h"
#include "utilities/rawtest/rawtest.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RAWTEST", &RawTest);
}
