// RATEPROB: measures the sample rate of the stream on the receiver card and prints it.
#pragma once

void RateProb();
