// PELSTON: rewrites the sample rate and byte rate of an existing WAV file in place.
#include "capture/wav_header.h"
#include "platform/dos.h"

using namespace dos;

namespace {

File WavFile;

// Four single-byte records at the file's position, least significant byte first.
void WriteLong(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        uint8_t b = static_cast<uint8_t>(value >> shift);
        WriteRecords(WavFile, &b, 1);
    }
}

void Pelston() {
    if (ParamCount() < 2) {
        WriteLn("Use   PELSTON filename samplerate.");
        WriteLn("Standard samplerates are: 32000, 44100, 48000.");
        return;
    }
    int32_t rate = 0;
    if (StrToInt(ParamStr(2), rate) != 0) {
        WriteLn("Samplerate is no number.");
        return;
    }
    IoCheckOff();
    Reset(WavFile, ParamStr(1), 1);
    if (IoResult() != 0) {
        WriteLn("File error.");
        return;
    }
    Seek(WavFile, SampleRateOffset);
    WriteLong(static_cast<uint32_t>(rate));
    Seek(WavFile, ByteRateOffset);
    WriteLong(static_cast<uint32_t>(rate) * 4);
    Close(WavFile);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "PELSTON", &Pelston);
}
