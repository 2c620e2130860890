// The WAV recorders' recording file: created on the destination name, and finished with its
// header patched on the normal way out and on every other one (a full disk, a signal, a
// failed console), so that what reached the disk always plays.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>
#include <string>

extern std::string DestinationName;
extern dos::File RecordingFile;
// The rate the header is to carry: the measured one, or 0 to keep the template's 44100.
extern int32_t MeasuredRate;

// Discards the keys typed so far: reads while a key is pressed.
void DiscardKeys();

// Creates (or truncates) DestinationName with records of `recordBytes` bytes; the header is
// pending from then on.
void CreateRecordingFile(uint32_t recordBytes);

// The start of a bank recording to the file named by parameter `parameter`: its opening
// lines, DestinationName, and the capture's banks and the byte count from zero, outside
// the realtime ring.
void BeginBankRecording(int parameter);

// The normal end, after the card is disarmed: the header patched through the open handle
// (which still reaches a file renamed or made read-only since), the file closed, the line
// ended, then the header patched by name.
void FinishRecordingFile();

// For an exit procedure: when the header is still pending, patches it through the handle and
// closes the file with the I/O check off, so that the first run-time error stays the only
// one, and says how much was kept; a file without room for even the header is removed.
void FinishRecordingOnExit();
