// Reads where a WAV file keeps its format and its samples: the one reader for the signal
// sources and the media player.
#pragma once

#include "signal_source.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace pcsim {

constexpr uint16_t WavBytesPerFrame = 4;

struct WavFormat {
    uint16_t tag = 0; // an extensible format gives its subformat's tag
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

// What a 16-bit stereo PCM file holds where. dataBytes counts what the file has of its data
// chunk, which may be less than the chunk declares (a recording cut short).
struct WavLayout {
    WavFormat format;
    uint64_t dataStart = 0;
    uint64_t dataBytes = 0;
};

enum class WavProblem {
    None,
    NotRiff,        // no RIFF/WAVE header
    BadFormat,      // a fmt chunk too short or cut off by the file's end
    NoFormat,       // no fmt chunk
    NotStereoPcm16, // a format other than 16-bit stereo PCM
    RateOutOfRange, // a rate outside MinSourceRate..MaxSourceRate
    NoData,         // no data chunk
};

// Walks the RIFF chunks of `file` (`fileSize` bytes) in any order, skipping unknown ones and
// taking the first fmt and data chunks. On None, `layout` is complete; on NotStereoPcm16 and
// RateOutOfRange its format tells what the file has. The file's position is left anywhere.
WavProblem ReadWavLayout(std::FILE* file, uint64_t fileSize, WavLayout& layout);

// "(2 channels, 8 bits)", with "format 0x0003, " first for anything but PCM.
std::string DescribeWavFormat(const WavFormat& format);

// Why a format is not 16-bit stereo PCM, naming the field that is wrong: "not 16-bit stereo
// PCM (1 channel, 16 bits)", or for a 16-bit stereo PCM header whose frames are not 4 bytes
// "block align 2, where 16-bit stereo PCM has 4".
std::string WavFormatFault(const WavFormat& format);

} // namespace pcsim
