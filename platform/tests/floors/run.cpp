// With the top floor's include path: its own header is found, the programs' are not.
#include "session.h"

#include "capture/receiver.h"
