// RATEPROB: measures the sample rate of the stream on the receiver card and prints it.
#include "capture/rate_measure.h"
#include "platform/dos.h"

namespace {

void RateProb() {
    (void)MeasureSampleRate();
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "RATEPROB", &RateProb);
}
