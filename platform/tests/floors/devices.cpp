// With the devices floor's include path: its own header is found, the floor above's is not.
#include "receiver_card.h"

#include "audio_outputs.h"
