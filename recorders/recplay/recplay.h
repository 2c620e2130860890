// RECPLAY: plays the incoming stream through the Sound Blaster 16 until a key, then records
// it into a WAV file until the next key; the file declares 44100 frames a second.
#pragma once

void RecPlay();
