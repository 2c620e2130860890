// With the dos floor's include path: its own header is found, the floor above's is not.
#include "dos.h"

#include "session.h"
