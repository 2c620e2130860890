// PELSTON: rewrites the sample rate and byte rate of an existing WAV file in place.
#include "utilities/pelston/pelston.h"
#include "capture/wav_header.h"
#include "platform/dos/dos.h"

using namespace dos;

namespace {

File WavFile;

} // namespace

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
    // With I/O checks off, a failed Reset is left for IoResult to report below.
    IoCheckOff();
    // A record size of 1 makes the Seek positions below byte offsets.
    Reset(WavFile, ParamStr(1), 1);
    if (IoResult() != 0) {
        WriteLn("File error.");
        return;
    }
    Seek(WavFile, SampleRateOffset);
    WriteHeaderLong(WavFile, static_cast<uint32_t>(rate));
    Seek(WavFile, ByteRateOffset);
    // Four bytes a frame, as in 16-bit stereo: a rate of 44100 gives 176400.
    WriteHeaderLong(WavFile, static_cast<uint32_t>(rate) * 4);
    Close(WavFile);
}
