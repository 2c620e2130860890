// The recorders' WAV header: the 44-byte template that goes into the first capture bank (or
// recording block) before arming, and the patch of the closed file's size and rate fields.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>
#include <string_view>

constexpr uint32_t WavHeaderBytes = 44;
constexpr uint16_t WavHeaderWords = 22;

// Field offsets.
constexpr uint32_t RiffSizeOffset = 4;
constexpr uint32_t SampleRateOffset = 24;
constexpr uint32_t ByteRateOffset = 28;
constexpr uint32_t DataSizeOffset = 40;

// RIFF/WAVE, PCM, 2 channels, 44100 frames a second, 16 bits; both sizes 0.
extern const uint8_t WavHeaderTemplate[WavHeaderBytes];

// Copies the template into words 0-21 of what the capture fills first (bank CurrentBank, or
// RECLIVE's block RecordBlock) and advances WriteIndex (BlockIndex) by 22. Before ArmReceiver.
void PlaceWavHeader();

// Patches the closed recording file: RIFF size (file size - 8) and data size (file size - 44),
// and with a rate also the sample rate and byte rate. A file that does not begin with the
// header (empty, short, or its first bank overwritten by an overrun) gets the template first.
void FinaliseWavHeader(std::string_view fileName);
void FinaliseWavHeader(std::string_view fileName, int32_t rate);

// The same patch, with the rate, through the recording file's own open handle (any record
// size) and with the I/O check off: a file renamed or made read-only since it was created
// still takes it, and a failure ends nothing. True when the file now begins with a whole,
// patched header; false when not even the header could be written (a disk without room for
// 44 bytes). The file is to be closed next.
bool PatchOpenWavHeader(dos::File& f, int32_t rate);

// A 32-bit header field at the file's position (a file of 1-byte records): four single-byte
// writes, least significant byte first.
void WriteHeaderLong(dos::File& f, uint32_t value);
