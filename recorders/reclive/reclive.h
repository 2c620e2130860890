// RECLIVE: plays the incoming stream through the Sound Blaster 16 until a key and goes on
// playing it while it records the stream into a WAV file until the next key.
#pragma once

void RecLive();
