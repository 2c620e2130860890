/*
 * Checks how audio output settings are parsed and what the WAV output leaves on disk. The file
 * tests write known stereo frames, then read the file back and compare its size, header fields and
 * sample bytes with what was given. A flush must leave a complete file while the output is still
 * open, and the final checks come after the output is destroyed. Further cases cover a full disk,
 * a frame limit and targets that are not regular files.
 */
#include "platform/host/audio_outputs.h"
#include "platform/run/settings.h"
#include "platform/tests/scratch.h"
#include "platform/tests/small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace pcsim;
using toolkit_test::ReadFile;

namespace {

// Reads a little-endian 32-bit field, so bytes 80 BB 00 00 give 48000. The casts to uint8_t stop a
// signed char from spreading its sign bit, and the top byte is widened before its shift because
// 0x80 or more would not fit an int. `b` must hold at least at + 4 bytes.
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

TEST(AudioOut, SettingsParseOrNameTheProblem) {
    struct Case {
        const char* text;
        bool ok;
        AudioOutSetting::Kind kind;
        const char* target;
    };
    // Only the first colon separates kind from target, so "alsa:hw:1,0" keeps "hw:1,0".
    // "pulseaudio" shows that a known kind as a mere prefix is not enough, and "wav:" that a WAV
    // output needs a path.
    const Case cases[] = {
        {"null", true, AudioOutSetting::Kind::Null, ""},
        {"wav:/tmp/x.wav", true, AudioOutSetting::Kind::Wav, "/tmp/x.wav"},
        {"alsa", true, AudioOutSetting::Kind::Alsa, "default"},
        {"alsa:hw:1,0", true, AudioOutSetting::Kind::Alsa, "hw:1,0"},
        {"pulse", true, AudioOutSetting::Kind::Pulse, ""},
        {"pulse:speakers", true, AudioOutSetting::Kind::Pulse, "speakers"},
        {"pulse:alsa_output.pci-0000_00_1f.3.analog-stereo", true, AudioOutSetting::Kind::Pulse,
         "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        {"pulseaudio", false, {}, ""},
        {"wav:", false, {}, ""},
        {"", false, {}, ""},
        {"speaker", false, {}, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        auto s = ParseAudioOut(c.text, error);
        EXPECT_EQ(s.has_value(), c.ok) << c.text;
        if (s && c.ok) {
            EXPECT_EQ(s->kind, c.kind) << c.text;
            EXPECT_EQ(s->target, c.target) << c.text;
        } else if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(AudioOut, WavFileHoldsExactlyTheFramesWithAValidHeader) {
    auto dir = std::filesystem::temp_directory_path() / "audio-out-test";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "out.wav").string();
    std::vector<int16_t> samples;
    for (int i = 0; i < 1000; ++i) {
        samples.push_back(static_cast<int16_t>(i));
        samples.push_back(static_cast<int16_t>(-i - 1));
    }
    {
        std::string error;
        auto out = OpenAudioOut({AudioOutSetting::Kind::Wav, path}, 48000, error);
        ASSERT_TRUE(out) << error;
        out->write(samples.data(), 600);
        out->flush();
        std::string partial = ReadFile(path);
        // The header takes 44 bytes and a frame 4 (two 16-bit samples), so 600 frames make 2444
        // bytes.
        EXPECT_EQ(partial.size(), 44u + 600 * 4) << "flush leaves a valid file";
        EXPECT_EQ(Le32(partial, 40), 600u * 4);
        // The pointer counts samples, two to a frame: 1200 is where frame 600 starts, and the
        // remaining 400 frames follow on.
        out->write(samples.data() + 1200, 400);
        EXPECT_EQ(out->framesWritten(), 1000u);
        EXPECT_TRUE(out->failure().empty());
    }
    std::string wav = ReadFile(path);
    ASSERT_EQ(wav.size(), 44u + 4000);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field: 4044 - 8 = 4036 here.
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 24), 48000u);
    // Bytes per second: 48000 frames of 4 bytes.
    EXPECT_EQ(Le32(wav, 28), 192000u);
    EXPECT_EQ(Le32(wav, 40), 4000u);
    EXPECT_EQ(wav.substr(44), std::string(reinterpret_cast<const char*>(samples.data()), 4000));
    std::filesystem::remove_all(dir);
}

// The right sample is the complement of the left, so frame 5 is 5, -6 and swapped channels or a
// slip by one sample shows in a comparison. The values wrap every 65536 frames.
std::vector<int16_t> CountingFrames(size_t frames) {
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(i));
        samples.push_back(static_cast<int16_t>(~i));
    }
    return samples;
}

// The first `frames` frames as they should stand in the file; `samples` must hold at least that
// many.
std::string Bytes(const std::vector<int16_t>& samples, size_t frames) {
    return std::string(reinterpret_cast<const char*>(samples.data()), 4 * frames);
}

// Writes of any size, flushes between them, and blocks of a MiB make the same file as one
// write: the header, then every frame in order; the header tells the frames at each flush.
TEST(AudioOut, WavFileIsTheSameForAnyWriteSizes) {
    toolkit_test::TempFolder dir;
    const std::string path = dir / "big.wav";
    const std::vector<int16_t> samples = CountingFrames(700000); // 2.8 MB
    std::string error;
    auto out = OpenAudioOut({AudioOutSetting::Kind::Wav, path}, 44100, error);
    ASSERT_TRUE(out) << error;
    size_t at = 0, step = 1;
    while (at < 700000) {
        const size_t n = std::min<size_t>(step, 700000 - at);
        out->write(samples.data() + 2 * at, n);
        at += n;
        // Gives uneven sizes from 1 to 100003 frames: 1, 8, 57, 400, 2801, 19608, 37254 and so on.
        // The min above trims the last write to what is left.
        step = step * 7 % 100003 + 1;
        // True only for the write that carries the total past 300000, so the partial file is
        // checked once, in mid-stream.
        if (at > 300000 && at - n <= 300000) {
            out->flush();
            const std::string partial = ReadFile(path);
            ASSERT_EQ(partial.size(), 44 + 4 * at);
            EXPECT_EQ(Le32(partial, 40), 4 * at);
            EXPECT_EQ(Le32(partial, 4), 36 + 4 * at);
        }
    }
    // The output is destroyed before the file is read, so the checks see its final state.
    out.reset();
    const std::string wav = ReadFile(path);
    ASSERT_EQ(wav.size(), 44u + 4 * 700000);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    EXPECT_TRUE(wav.substr(44) == Bytes(samples, 700000));
}

// A disk that fills and the header's limit (4 GiB, made small here) end the file at its last
// whole frame, with a header that says so and one line that tells why.
TEST(AudioOut, WavFileEndsWholeOnAFullDiskOrAtItsLimit) {
    toolkit_test::SmallDisk disk("64k");
    toolkit_test::TempFolder dir;
    const std::vector<int16_t> samples = CountingFrames(100000);
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full disk" : "limit");
        // Without the small disk only this case is skipped; the limit case needs just an ordinary
        // folder.
        if (full && !disk.mounted) {
            std::fprintf(stderr, "full disk case skipped: %s\n", disk.why.c_str());
            continue;
        }
        const std::string path = full ? disk / "out.wav" : dir / "out.wav";
        std::string error;
        // 5001 is no multiple of the 999-frame writes: five of them make 4995, so the limit falls
        // 6 frames into the sixth and that write has to be split.
        auto out = OpenWavOut(path, 44100, error, full ? WavMaxFrames : 5001);
        ASSERT_TRUE(out) << error;
        for (size_t at = 0; at < 100000; at += 999)
            out->write(samples.data() + 2 * at, std::min<size_t>(999, 100000 - at));
        out->flush();
        // The count covers every frame handed over, including those the file had no room for.
        EXPECT_EQ(out->framesWritten(), 100000u);
        const std::string failure = out->failure();
        EXPECT_NE(failure.find(full ? "No space left on device" : "4 GiB"), std::string::npos)
            << failure;
        out.reset();
        const std::string wav = ReadFile(path);
        ASSERT_GE(wav.size(), 44u);
        // The division drops any odd bytes, so the size check that follows fails if part of a
        // frame was left at the end.
        const size_t frames = (wav.size() - 44) / 4;
        EXPECT_EQ(wav.size(), 44 + 4 * frames);
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        if (full)
            EXPECT_GT(frames, 10000u);
        else
            EXPECT_EQ(frames, 5001u);
        // What was kept must be the start of the sound, with no gap before the cut.
        EXPECT_TRUE(wav.substr(44) == Bytes(samples, frames));
    }
}

TEST(AudioOut, WavTargetMustBeARegularFile) {
    auto dir = std::filesystem::temp_directory_path() / "audio-out-fifo";
    std::filesystem::create_directories(dir);
    std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A pipe, a folder and a character device: each must give no output and a message. The pipe
    // has no reader, so a plain blocking open for writing would hang the test here.
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/full")}) {
        std::string error;
        EXPECT_FALSE(OpenAudioOut({AudioOutSetting::Kind::Wav, path}, 44100, error)) << path;
        EXPECT_FALSE(error.empty());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
