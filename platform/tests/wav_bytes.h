// WAV files built byte by byte, with chunks that may lie about their size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace toolkit_test::wav_bytes {

// Low byte first, as RIFF stores its numbers; bits above the sixteenth are dropped, so 0x1234
// becomes 34 12.
inline void Put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so the four bytes are little-endian too: 48000 (0xBB80) becomes 80 BB
// 00 00.
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Takes exactly four characters and no terminator, so a shorter id needs its padding spelled out,
// as in "fmt ".
inline void PutId(std::vector<uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}

// A chunk with its declared size (which may lie) and its body, padded to even length.
inline void PutChunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body,
                     std::optional<uint32_t> declared = {}) {
    PutId(b, id);
    // Only the size field can lie: the whole body is still written, whatever was declared.
    Put32(b, declared.value_or(static_cast<uint32_t>(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    // Parity follows the real body, and the pad byte is not counted in the size: three bytes of
    // body take 8 + 3 + 1 = 12.
    if (body.size() % 2)
        b.push_back(0);
}

inline std::vector<uint8_t> Fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits) {
    std::vector<uint8_t> f;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 48000 frames a second the byte rate
    // below is 192000.
    const unsigned align = channels * bits / 8;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * align);
    Put16(f, align);
    Put16(f, bits);
    return f;
}

inline std::vector<uint8_t> Extensible(unsigned subformat) {
    std::vector<uint8_t> f = Fmt(0xFFFE, 2, 48000, 16);
    // Counts the bytes that follow it: 2 + 4 + 2 + 14 = 22, for a body of 40.
    Put16(f, 22);        // cbSize
    Put16(f, 16);        // valid bits
    Put32(f, 3);         // front left and right
    Put16(f, subformat); // subformat GUID: tag, then the standard tail
    for (unsigned v :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        f.push_back(static_cast<uint8_t>(v));
    return f;
}

// Frames (1, -1), (2, -2), ...
inline std::vector<uint8_t> Samples(int frames) {
    std::vector<uint8_t> d;
    for (int i = 1; i <= frames; ++i) {
        Put16(d, static_cast<uint16_t>(i));
        // The cast wraps the negative value to two's complement: -1 is stored as FF FF.
        Put16(d, static_cast<uint16_t>(-i));
    }
    return d;
}

inline std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    // The RIFF size covers the "WAVE" id and the chunks, but not the eight bytes before it.
    Put32(b, static_cast<uint32_t>(chunks.size() + 4));
    PutId(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

inline std::vector<uint8_t> Chunks(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body,
                                  std::optional<uint32_t> declared = {}) {
    std::vector<uint8_t> b;
    PutChunk(b, id, body, declared);
    return b;
}

} // namespace toolkit_test::wav_bytes
