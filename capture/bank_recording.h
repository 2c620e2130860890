// The main loop of the bank recorders: every complete capture bank goes to the file whole,
// with a running byte count on the screen, until a key is pressed.
#pragma once

#include "platform/dos.h"

#include <cstdint>

// Bytes written to the destination file during one recording.
extern int32_t BytesWritten;

// BytesWritten right-aligned in 10 characters, without ending the line.
void ShowBytesWritten();

// Writes bank BankToWrite as one record of `file` whenever CurrentBank differs from it, adds
// it to BytesWritten and rewrites the count in place; leaves the loop when a key has been
// pressed (the key stays unread). A bank the capture overwrote before the loop could write
// it is told of in one line, and so is a stream that stops (which also ends the loop).
void RecordBanksUntilKey(dos::File& file);
