#include "platform/host/wav_reader.h"
#include "platform/tests/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace pcsim {
namespace {

using namespace toolkit_test::wav_bytes;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes the bytes by value, so the extra byte added here never reaches the caller's copy.
WavProblem Read(std::vector<uint8_t> bytes, WavLayout& layout) {
    bytes.push_back(0); // fmemopen wants a buffer of at least one byte
    // The stream reads straight from the vector's storage, which must neither grow nor go while it
    // is open; being a local, the stream closes before the parameter is destroyed.
    std::unique_ptr<std::FILE, FileCloser> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    EXPECT_TRUE(file);
    // The size passed leaves out the added byte, so an empty image is still announced as 0 bytes
    // long.
    return ReadWavLayout(file.get(), bytes.size() - 1, layout);
}

// Bytes 12 and 13 of a fmt body hold the frame size, low byte first, so the body needs at least 14
// bytes and `align` must stay below 256.
std::vector<uint8_t> WithAlign(std::vector<uint8_t> fmt, unsigned align) {
    fmt[12] = static_cast<uint8_t>(align);
    fmt[13] = 0;
    return fmt;
}

// Meant for sizes up to the present one; a larger size would append zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(WavReaderTest, FindsTheDataOrTellsWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        WavProblem problem;
        uint64_t dataStart; // checked when the file is good
        uint64_t dataBytes;
        uint16_t tag; // the format read, checked unless the format is missing or bad
    };
    const auto good = Fmt(1, 2, 48000, 16);
    // 56 bytes: 12 of RIFF header, 24 of fmt chunk, 8 of data header and 12 of samples. The cuts
    // below follow from that: 50 leaves one and a half frames, 40 ends inside the data header, 26
    // leaves 6 of the 16 fmt bytes, and 17 ends inside the first chunk header.
    const auto plain = Riff(Chunks({Chunk("fmt ", good), Chunk("data", Samples(3))}));
    // An odd length, so the chunk gets a pad byte and takes 12 bytes, moving the data from 44 to
    // 56; a reader that ignored the pad would look for the next chunk one byte early.
    const std::vector<uint8_t> odd = {'x', 'y', 'z'};
    // Offsets count from the start of the file. The data normally starts at 12 + 24 + 8 = 44; a
    // 40-byte extensible body or a second 24-byte fmt chunk moves it to 68. A declared size of
    // 4000 with 8 bytes present is expected to give 8. The rate limits are tested on both sides:
    // 1000 and 200000 pass, 999 and 200001 do not. For an extensible format the expected tag is
    // the subformat's, or 0xFFFE when the body ends before it.
    const Case cases[] = {
        {"plain", plain, WavProblem::None, 44, 12, 1},
        {"data first", Riff(Chunks({Chunk("data", Samples(2)), Chunk("fmt ", good)})),
         WavProblem::None, 20, 8, 1},
        {"odd chunk padded",
         Riff(Chunks({Chunk("LIST", odd), Chunk("fmt ", good), Chunk("data", Samples(1))})),
         WavProblem::None, 56, 4, 1},
        {"first of two data chunks",
         Riff(Chunks({Chunk("fmt ", good), Chunk("data", Samples(1)), Chunk("data", Samples(5))})),
         WavProblem::None, 44, 4, 1},
        {"first of two fmt chunks",
         Riff(Chunks(
             {Chunk("fmt ", good), Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", Samples(1))})),
         WavProblem::None, 68, 4, 1},
        {"extensible PCM", Riff(Chunks({Chunk("fmt ", Extensible(1)), Chunk("data", Samples(1))})),
         WavProblem::None, 68, 4, 1},
        {"data cut short", Riff(Chunks({Chunk("fmt ", good), Chunk("data", Samples(2), 4000)})),
         WavProblem::None, 44, 8, 1},
        {"data cut inside a frame", Cut(plain, 50), WavProblem::None, 44, 6, 1},
        {"rate 1000", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 1000, 16)), Chunk("data", {})})),
         WavProblem::None, 44, 0, 1},
        {"rate 200000", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 200000, 16)), Chunk("data", {})})),
         WavProblem::None, 44, 0, 1},

        {"empty", {}, WavProblem::NotRiff, 0, 0, 0},
        {"tiny", {'R', 'I', 'F'}, WavProblem::NotRiff, 0, 0, 0},
        {"RIFX", Chunks({{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, good}),
         WavProblem::NotRiff, 0, 0, 0},
        {"not WAVE", Chunks({{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, good}),
         WavProblem::NotRiff, 0, 0, 0},
        {"fmt of 14 bytes", Riff(Chunks({Chunk("fmt ", Cut(good, 14)), Chunk("data", {})})),
         WavProblem::BadFormat, 0, 0, 0},
        {"fmt cut by the file's end", Cut(plain, 26), WavProblem::BadFormat, 0, 0, 0},
        {"no chunks", Riff({}), WavProblem::NoFormat, 0, 0, 0},
        {"a chunk header cut short", Cut(plain, 17), WavProblem::NoFormat, 0, 0, 0},
        {"no fmt", Riff(Chunk("data", Samples(2))), WavProblem::NoFormat, 0, 0, 0},
        {"fmt behind a chunk that runs past the end",
         Riff(Chunks({Chunk("LIST", odd, 0xFFFFFFFF), Chunk("fmt ", good), Chunk("data", {})})),
         WavProblem::NoFormat, 0, 0, 0},
        {"mono", Riff(Chunks({Chunk("fmt ", Fmt(1, 1, 44100, 16)), Chunk("data", {})})),
         WavProblem::NotStereoPcm16, 0, 0, 1},
        {"8-bit", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 44100, 8)), Chunk("data", {})})),
         WavProblem::NotStereoPcm16, 0, 0, 1},
        {"float", Riff(Chunks({Chunk("fmt ", Fmt(3, 2, 44100, 32)), Chunk("data", {})})),
         WavProblem::NotStereoPcm16, 0, 0, 3},
        {"frames of 6 bytes",
         Riff(Chunks({Chunk("fmt ", WithAlign(good, 6)), Chunk("data", Samples(3))})),
         WavProblem::NotStereoPcm16, 0, 0, 1},
        {"extensible float",
         Riff(Chunks({Chunk("fmt ", Extensible(3)), Chunk("data", Samples(1))})),
         WavProblem::NotStereoPcm16, 0, 0, 3},
        {"extensible without its subformat",
         Riff(Chunks({Chunk("fmt ", Cut(Extensible(1), 24)), Chunk("data", Samples(1))})),
         WavProblem::NotStereoPcm16, 0, 0, 0xFFFE},
        {"rate 999", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 999, 16)), Chunk("data", {})})),
         WavProblem::RateOutOfRange, 0, 0, 1},
        {"rate 200001", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 200001, 16)), Chunk("data", {})})),
         WavProblem::RateOutOfRange, 0, 0, 1},
        {"no data", Riff(Chunk("fmt ", good)), WavProblem::NoData, 0, 0, 1},
        {"data header cut short", Cut(plain, 40), WavProblem::NoData, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        // A fresh layout for each row, so no result carries over from the one before.
        WavLayout layout;
        // A wrong problem ends the whole test here, because the checks below choose what to
        // compare by the expected one; their own failures let the loop go on.
        ASSERT_EQ(Read(c.bytes, layout), c.problem);
        if (c.problem == WavProblem::None) {
            EXPECT_EQ(layout.dataStart, c.dataStart);
            EXPECT_EQ(layout.dataBytes, c.dataBytes);
        }
        // The tag is also compared for files refused later, such as mono or one without data,
        // because their format was read before the refusal.
        if (c.problem != WavProblem::NotRiff && c.problem != WavProblem::BadFormat &&
            c.problem != WavProblem::NoFormat) {
            EXPECT_EQ(layout.format.tag, c.tag);
        }
    }
}

// The tag appears only in the second text, where it is not plain PCM, and a single channel takes
// the singular. Neither text shows the rate or the frame size.
TEST(WavReaderTest, DescribesTheFormatItRefuses) {
    EXPECT_EQ(DescribeWavFormat({1, 1, 44100, 2, 16}), "(1 channel, 16 bits)");
    EXPECT_EQ(DescribeWavFormat({0xFFFE, 6, 48000, 24, 32}),
              "(format 0xFFFE, 6 channels, 32 bits)");
}

// The fault names the field that is wrong: a right header with frames of another size is
// not called "not 16-bit stereo".
TEST(WavReaderTest, NamesTheWrongField) {
    const struct {
        WavFormat format;
        const char* fault;
    } cases[] = {
        {{1, 2, 44100, 2, 16}, "block align 2, where 16-bit stereo PCM has 4"},
        {{1, 2, 44100, 6, 16}, "block align 6, where 16-bit stereo PCM has 4"},
        {{1, 1, 44100, 2, 16}, "not 16-bit stereo PCM (1 channel, 16 bits)"},
        {{1, 2, 44100, 2, 8}, "not 16-bit stereo PCM (2 channels, 8 bits)"},
        {{3, 2, 44100, 4, 16}, "not 16-bit stereo PCM (format 0x0003, 2 channels, 16 bits)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WavFormatFault(c.format), c.fault);
}

} // namespace
} // namespace pcsim
