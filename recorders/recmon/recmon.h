// RECMON: measures the incoming sample rate, plays the stream through the Sound Blaster 16
// until a key, then records it into a WAV file until the next key.
#pragma once

void RecMon();
