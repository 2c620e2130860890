// RECMEAS: measures the incoming sample rate, then records the S/PDIF stream into a WAV file
// from one key to the next, and patches the header with the file's size and that rate.
#pragma once

void RecMeas();
