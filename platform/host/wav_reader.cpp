/*
 * Finds the format and the sample bytes of a WAV file by stepping from chunk header to chunk
 * header, and words the complaint when the format does not fit. ReadWavLayout walks until it has
 * both a fmt and a data chunk and only then judges the format, so the fields are filled in for
 * DescribeWavFormat and WavFormatFault. The samples are not read, only their position and length
 * noted.
 */
#include "wav_reader.h"

#include "bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sys/types.h>

namespace pcsim {

namespace {

constexpr uint16_t FormatPcm = 0x0001;
constexpr uint16_t FormatExtensible = 0xFFFE;
constexpr uint32_t PlainFormatSize = 16;
constexpr size_t ExtensibleFormatSize = 40;
constexpr uint16_t ExtensionSize = 22;
// The fixed tail of the KSDATAFORMAT_SUBTYPE GUIDs, after the two-byte format tag.
constexpr std::array<unsigned char, 14> SubtypeTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool ReadAt(std::FILE* file, uint64_t offset, unsigned char* to, size_t bytes) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(to, 1, bytes, file) == bytes;
}

// A fmt chunk body of `size` bytes at `offset`.
bool ReadFormat(std::FILE* file, uint64_t offset, uint32_t size, WavFormat& format) {
    std::array<unsigned char, ExtensibleFormatSize> body{};
    // An 18-byte chunk is read whole, a longer one than 40 bytes only up to its 40th; a chunk
    // under 16 is refused.
    const size_t want = std::min<size_t>(size, body.size());
    if (size < PlainFormatSize || !ReadAt(file, offset, body.data(), want))
        return false;
    format.tag = Le16(&body[0]);
    format.channels = Le16(&body[2]);
    format.rate = Le32(&body[4]);
    format.blockAlign = Le16(&body[12]);
    format.bits = Le16(&body[14]);
    if (format.tag == FormatExtensible) {
        // The subformat's tag is at bytes 24 and 25, its fixed tail at 26 to 39. If the chunk is
        // too short or the tail differs, the tag stays 0xFFFE and the PCM test in ReadWavLayout
        // refuses it.
        const bool complete = want == ExtensibleFormatSize && Le16(&body[16]) >= ExtensionSize;
        const bool standard =
            complete && std::equal(SubtypeTail.begin(), SubtypeTail.end(), body.begin() + 26);
        format.tag = standard ? Le16(&body[24]) : FormatExtensible;
    }
    return true;
}

} // namespace

WavProblem ReadWavLayout(std::FILE* file, uint64_t fileSize, WavLayout& layout) {
    layout = WavLayout{};
    std::array<unsigned char, 12> riff{};
    if (!ReadAt(file, 0, riff.data(), riff.size()) || std::memcmp(&riff[0], "RIFF", 4) != 0 ||
        std::memcmp(&riff[8], "WAVE", 4) != 0)
        return WavProblem::NotRiff;
    bool format = false;
    std::optional<uint64_t> dataStart;
    uint64_t offset = riff.size();
    // Room for a whole 8-byte header is required, which also keeps body within fileSize, so the
    // subtraction for dataBytes cannot wrap below zero.
    while (!(format && dataStart) && offset + 8 <= fileSize) {
        std::array<unsigned char, 8> header{};
        if (!ReadAt(file, offset, header.data(), header.size()))
            break;
        const uint32_t size = Le32(&header[4]);
        const uint64_t body = offset + header.size();
        if (std::memcmp(&header[0], "fmt ", 4) == 0 && !format) {
            if (!ReadFormat(file, body, size, layout.format))
                return WavProblem::BadFormat;
            format = true;
        } else if (std::memcmp(&header[0], "data", 4) == 0 && !dataStart) {
            dataStart = body;
            // A chunk that declares 1000 bytes with its body at 44 in a 444-byte file gives 400.
            layout.dataBytes = std::min<uint64_t>(size, fileSize - body);
        }
        // A 5-byte body at 20 puts the next header at 26. The sum is 64-bit, so a size near 4 GiB
        // does not wrap and simply ends the walk in a smaller file.
        offset = body + size + (size & 1); // chunks are padded to an even length
    }
    if (!format)
        return WavProblem::NoFormat;
    const WavFormat& f = layout.format;
    // The format is judged before the rate and the missing data chunk, so a file with several
    // problems reports this one first.
    if (f.tag != FormatPcm || f.channels != 2 || f.bits != 16 || f.blockAlign != WavBytesPerFrame)
        return WavProblem::NotStereoPcm16;
    if (f.rate < static_cast<uint32_t>(MinSourceRate) ||
        f.rate > static_cast<uint32_t>(MaxSourceRate))
        return WavProblem::RateOutOfRange;
    if (!dataStart)
        return WavProblem::NoData;
    layout.dataStart = *dataStart;
    return WavProblem::None;
}

std::string DescribeWavFormat(const WavFormat& format) {
    std::string text = "(";
    if (format.tag != FormatPcm) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "format 0x%04X, ", static_cast<unsigned>(format.tag));
        text += tag;
    }
    text += std::to_string(format.channels) + (format.channels == 1 ? " channel, " : " channels, ");
    text += std::to_string(format.bits) + " bits)";
    return text;
}

std::string WavFormatFault(const WavFormat& format) {
    // With these three fields right, the block align is the only one left that NotStereoPcm16 can
    // be about.
    if (format.tag == FormatPcm && format.channels == 2 && format.bits == 16)
        return "block align " + std::to_string(format.blockAlign) +
               ", where 16-bit stereo PCM has " + std::to_string(WavBytesPerFrame);
    return "not 16-bit stereo PCM " + DescribeWavFormat(format);
}

} // namespace pcsim
