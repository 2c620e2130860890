// With the common floor's include path: its own header is found, the floor above's is not.
#include "options.h"

#include "machine.h"
