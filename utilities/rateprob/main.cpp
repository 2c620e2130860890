/*
 * Runs RateProb through the DOS runner, whose result is the exit code.
 */
#include "platform/dos/dos.h"
#include "utilities/rateprob/rateprob.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RATEPROB", &RateProb);
}
