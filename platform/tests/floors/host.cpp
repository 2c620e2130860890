// With the host floor's include path: its own header is found, the floor above's is not.
#include "audio_outputs.h"

#include "dos.h"
