// The main loop of the bank recorders: every complete capture bank goes to the file whole,
// with a running byte count on the screen, until a key is pressed.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

constexpr uint32_t BankBytes = 30720;

// The most banks a recording file takes: 139810 banks are 4294963200 bytes, the largest whole
// number of banks whose WAV header can give the RIFF size (file size - 8) in 32 bits; the
// same count keeps a raw file below FAT's 4 GiB - 1. A program-wide variable so that a test
// can reach the limit without writing gigabytes.
constexpr uint32_t LargestFileBanks = 139810;
extern uint32_t FileBankLimit;

// Bytes written to the destination file during one recording.
extern uint32_t BytesWritten;

// BytesWritten right-aligned in 10 characters, without ending the line.
void ShowBytesWritten();

// How the loop shows its progress: `afterBank` updates the figure in place after each bank
// written, `wholeLine` writes the progress line anew after a message has ended the old one.
struct ProgressDisplay {
    void (*afterBank)();
    void (*wholeLine)();
};
// The running byte count: "    307200 bytes written", rewritten after a carriage return.
extern const ProgressDisplay ByteCountDisplay;

// Writes each complete bank as one record of `file`, adds it to BytesWritten and shows it;
// leaves the loop when a key has been pressed (the key stays unread). Banks the capture
// overwrote before the loop could write them are told of in one line, each loss once; so is
// a stream that stops and a file that has reached FileBankLimit banks (both end the loop).
void RecordBanksUntilKey(dos::File& file, const ProgressDisplay& display = ByteCountDisplay);

// Shared by the recording loops. A file at its size limit, said on a line of its own:
void SayFileSizeLimitReached();
// Tested after each pass: true for a key pressed (left unread) or for a stream that stopped
// (said on a line of its own).
bool KeyOrSignalLost();
