// RATEPROB: measures the sample rate of the stream on the receiver card and prints it.
#include "utilities/rateprob/rateprob.h"
#include "capture/rate_measure.h"
#include "platform/dos/dos.h"

void RateProb() {
    (void)MeasureSampleRate();
}
