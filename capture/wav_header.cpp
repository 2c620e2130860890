#include "capture/wav_header.h"

#include "capture/receiver.h"
#include "platform/dos/dos.h"

#include <bit>

using namespace dos;

// The banks go to the file as they lie in memory: a word's low byte first.
static_assert(std::endian::native == std::endian::little);

const uint8_t WavHeaderTemplate[WavHeaderBytes] = {
    0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, // RIFF .... WAVE
    0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, // fmt  16 PCM 2
    0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, // 44100 176400 4 16
    0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00,                         // data ....
};

void PlaceWavHeader() {
    uint16_t* destination;
    volatile uint16_t* position = &WriteIndex;
    switch (CaptureStyle) {
    case LiveRecorder:
        destination = RecordBlocks[RecordBlock];
        position = &BlockIndex;
        break;
    case WindowsRecorder:
        destination = CountingBank[CurrentBank];
        break;
    default:
        destination = CaptureBank[CurrentBank];
        break;
    }
    for (uint16_t i = 0; i < WavHeaderWords; ++i) {
        destination[i] =
            static_cast<uint16_t>(WavHeaderTemplate[2 * i] + 256 * WavHeaderTemplate[2 * i + 1]);
        *position = static_cast<uint16_t>(*position + 1);
    }
}

void WriteHeaderLong(File& f, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        uint8_t b = static_cast<uint8_t>(value >> shift);
        WriteRecords(f, &b, 1);
    }
}

namespace {

// Whether the patch's file operations end the program when they fail; with the check off,
// the first failure's code is kept instead.
bool PatchChecked = true;
int PatchError = 0;

void BeforeStep() {
    if (!PatchChecked)
        IoCheckOff();
}

void AfterStep() {
    if (PatchChecked)
        return;
    int code = IoResult();
    if (PatchError == 0)
        PatchError = code;
}

void PutLong(File& f, uint32_t value) {
    if (PatchChecked) {
        WriteHeaderLong(f, value);
        return;
    }
    for (int shift = 0; shift < 32; shift += 8) {
        uint8_t b = static_cast<uint8_t>(value >> shift);
        BeforeStep();
        WriteRecords(f, &b, 1);
        AfterStep();
    }
}

uint32_t SizeOf(File& f) {
    BeforeStep();
    uint32_t size = FileSize(f);
    AfterStep();
    return size;
}

void SeekTo(File& f, uint32_t offset) {
    BeforeStep();
    Seek(f, offset);
    AfterStep();
}

// The bytes that no finalisation changes.
bool IsFixedByte(uint32_t offset) {
    auto inField = [offset](uint32_t field) { return offset >= field && offset < field + 4; };
    return !inField(RiffSizeOffset) && !inField(SampleRateOffset) && !inField(ByteRateOffset) &&
           !inField(DataSizeOffset);
}

bool BeginsWithHeader(File& f) {
    if (SizeOf(f) < WavHeaderBytes)
        return false;
    uint8_t header[WavHeaderBytes];
    SeekTo(f, 0);
    BeforeStep();
    ReadRecords(f, header, WavHeaderBytes);
    AfterStep();
    if (PatchError != 0)
        return false;
    for (uint32_t i = 0; i < WavHeaderBytes; ++i)
        if (IsFixedByte(i) && header[i] != WavHeaderTemplate[i])
            return false;
    return true;
}

// The patch of an open file of 1-byte records. False when, with the check off, the file
// could not be given a whole header; the fields are then left alone.
bool Patch(File& f, const int32_t* rate) {
    PatchError = 0;
    // Nothing behind a missing header is a sample: the template replaces it.
    if (!BeginsWithHeader(f)) {
        PatchError = 0;
        SeekTo(f, 0);
        BeforeStep();
        WriteRecords(f, WavHeaderTemplate, WavHeaderBytes);
        AfterStep();
        if (PatchError != 0 || SizeOf(f) < WavHeaderBytes)
            return false;
    }
    SeekTo(f, RiffSizeOffset);
    PutLong(f, SizeOf(f) - 8);
    uint32_t size = SizeOf(f);
    SeekTo(f, DataSizeOffset);
    PutLong(f, size - WavHeaderBytes);
    if (rate) {
        SeekTo(f, SampleRateOffset);
        PutLong(f, static_cast<uint32_t>(*rate));
        SeekTo(f, ByteRateOffset);
        PutLong(f, static_cast<uint32_t>(*rate) * 4);
    }
    return PatchError == 0;
}

void Finalise(std::string_view fileName, const int32_t* rate) {
    File f;
    Reset(f, fileName, 1);
    PatchChecked = true;
    Patch(f, rate);
    Close(f);
}

} // namespace

void FinaliseWavHeader(std::string_view fileName) {
    Finalise(fileName, nullptr);
}

void FinaliseWavHeader(std::string_view fileName, int32_t rate) {
    Finalise(fileName, &rate);
}

bool PatchOpenWavHeader(File& f, int32_t rate) {
    // The header's fields are bytes: the handle serves as a file of 1-byte records meanwhile.
    uint32_t recordSize = f.recordSize;
    f.recordSize = 1;
    PatchChecked = false;
    bool whole = Patch(f, &rate);
    PatchChecked = true;
    f.recordSize = recordSize;
    return whole;
}
