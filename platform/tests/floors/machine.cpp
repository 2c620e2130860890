// With the machine floor's include path: its own header is found, the floor above's is not.
#include "machine.h"

#include "receiver_card.h"
