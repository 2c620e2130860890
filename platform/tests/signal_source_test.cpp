/*
 * Checks how a text setting becomes a stream of 16-bit stereo frames. ParseSpdifSetting turns the
 * text into a setting or a one-line error, and OpenSignalSource turns the setting into a source
 * that is drained with read(), counted in frames of two words. The file tests share a fixture that
 * gives each test its own folder and one error string, which each open overwrites. Generated tones
 * and silence are opened without files. The last part depends on the build: with ALSA it captures
 * from a private device definition, without it only the refusal is checked.
 */
#include "platform/host/signal_sources.h"
#include "platform/run/settings.h"
#include "platform/tests/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pcsim {
namespace {

namespace fs = std::filesystem;
using Kind = SpdifSetting::Kind;
using namespace toolkit_test::wav_bytes;

// ---------------------------------------------------------------- settings

TEST(SpdifSettingTest, AcceptsGoodValues) {
    // The fields follow the order of the checks below. `stop` is optional because "stop=0" (a stop
    // at once) has to differ from no stop at all.
    struct Case {
        const char* text;
        Kind kind;
        std::string path;
        int rate;
        int ppm;
        bool firstRight;
        std::optional<double> stop;
        bool loop;
    };
    // Colons and commas may belong to the name. In "raw:/d:e/x.raw:32000" only the last part is a
    // rate, while "raw:x:y" keeps ":y" because it is no number. In "alsa:hw:1,0,rate=48000" the
    // ",0" stays in the device name and only "rate=48000" is taken as a modifier.
    const Case cases[] = {
        {"tone", Kind::Tone, "", 44100, 0, false, {}, false},
        {"tone:48000", Kind::Tone, "", 48000, 0, false, {}, false},
        {"silence:1000", Kind::Silence, "", 1000, 0, false, {}, false},
        {"silence:200000", Kind::Silence, "", 200000, 0, false, {}, false},
        {"none", Kind::None, "", 44100, 0, false, {}, false},
        {"wav:rec.wav", Kind::Wav, "rec.wav", 44100, 0, false, {}, false},
        {"wav:/a:b/c:44100.wav,loop", Kind::Wav, "/a:b/c:44100.wav", 44100, 0, false, {}, true},
        {"raw:x.raw", Kind::Raw, "x.raw", 44100, 0, false, {}, false},
        {"raw:/d:e/x.raw:32000", Kind::Raw, "/d:e/x.raw", 32000, 0, false, {}, false},
        {"raw:x:y", Kind::Raw, "x:y", 44100, 0, false, {}, false},
        {"alsa:hw:1,0", Kind::Alsa, "hw:1,0", 44100, 0, false, {}, false},
        {"alsa:plughw:CARD=x,DEV=0:48000,ppm=5",
         Kind::Alsa,
         "plughw:CARD=x,DEV=0",
         48000,
         5,
         false,
         {},
         false},
        {"tone,ppm=-100000", Kind::Tone, "", 44100, -100000, false, {}, false},
        {"tone,ppm=+250,first=right", Kind::Tone, "", 44100, 250, true, {}, false},
        {"tone,first=left", Kind::Tone, "", 44100, 0, false, {}, false},
        {"tone:32000,stop=2.5,first=right,ppm=100000", Kind::Tone, "", 32000, 100000, true, 2.5,
         false},
        {"raw:x.raw,stop=0,loop", Kind::Raw, "x.raw", 44100, 0, false, 0.0, true},
        // An ALSA name keeps a short last number (a card or device); a rate has four digits.
        {"alsa:hw:1", Kind::Alsa, "hw:1", 44100, 0, false, {}, false},
        {"alsa:default:1", Kind::Alsa, "default:1", 44100, 0, false, {}, false},
        {"alsa:hw:1:999", Kind::Alsa, "hw:1:999", 44100, 0, false, {}, false},
        {"alsa:default:48000", Kind::Alsa, "default", 48000, 0, false, {}, false},
        {"alsa:hw:1,0:32000", Kind::Alsa, "hw:1,0", 32000, 0, false, {}, false},
        {"alsa:hw:1,0,rate=48000", Kind::Alsa, "hw:1,0", 48000, 0, false, {}, false},
        {"alsa:hw:1,rate=48000,ppm=3", Kind::Alsa, "hw:1", 48000, 3, false, {}, false},
        {"tone,rate=32000", Kind::Tone, "", 32000, 0, false, {}, false},
        {"raw:x:y,loop,rate=1000", Kind::Raw, "x:y", 1000, 0, false, {}, true},
        {"silence,stop=1000000", Kind::Silence, "", 44100, 0, false, 1e6, false},
        // A sound server's source by name; none (or a rate alone) is its default source.
        {"pulse", Kind::Pulse, "", 44100, 0, false, {}, false},
        {"pulse:48000", Kind::Pulse, "", 48000, 0, false, {}, false},
        {"pulse:input.monitor", Kind::Pulse, "input.monitor", 44100, 0, false, {}, false},
        {"pulse:input.monitor:48000,stop=2", Kind::Pulse, "input.monitor", 48000, 0, false, 2.0,
         false},
        {"pulse:alsa_input.usb-1:32000",
         Kind::Pulse,
         "alsa_input.usb-1",
         32000,
         0,
         false,
         {},
         false},
        {"pulse,rate=32000", Kind::Pulse, "", 32000, 0, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old text shows that a successful parse clears the error, rather than merely leaving
        // it alone.
        std::string error = "stale";
        const auto setting = ParseSpdifSetting(c.text, error);
        // A fatal check, since the lines below dereference the optional; the first row that fails
        // to parse ends the whole test.
        ASSERT_TRUE(setting) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(setting->kind, c.kind);
        EXPECT_EQ(setting->path, c.path);
        EXPECT_EQ(setting->rate, c.rate);
        EXPECT_EQ(setting->ppm, c.ppm);
        EXPECT_EQ(setting->firstRight, c.firstRight);
        // Compares two optionals: an empty one equals only another empty one, so a missing stop
        // cannot pass for 0.
        EXPECT_EQ(setting->stopSeconds, c.stop);
        EXPECT_EQ(setting->loop, c.loop);
    }
}

TEST(SpdifSettingTest, RejectsBadValuesWithOneLine) {
    // The text is an owning string because the last row is put together at run time.
    struct Case {
        std::string text;
        const char* message;
    };
    // Several rows sit just past a limit: 999 and 200001 for the rate, 100001 for ppm, 1000001 for
    // stop. "1e3" is refused for its form, although 1000 seconds would be in range.
    // "alsa:hw:1:0999" fails where "hw:1:999" is a good name, since four digits make it a rate.
    // With "rate=1,rate=2" the repetition is reported, not the bad value. The 400 nines exceed
    // what a double can hold and must still give the ordinary message.
    const Case cases[] = {
        {"", "no source given"},
        {",ppm=3", "no source given"},
        {"sine", "unknown source 'sine'"},
        {"TONE", "unknown source 'TONE'"},
        {"tone:", "rate '' is not a whole number in 1000..200000"},
        {"tone:999", "rate '999'"},
        {"tone:200001", "rate '200001'"},
        {"tone:44100.0", "rate '44100.0'"},
        {"tone:-44100", "rate '-44100'"},
        {"tone:99999999999999", "rate '99999999999999'"},
        {"silence:4e4", "rate '4e4'"},
        {"none:44100", "none takes no argument"},
        {"wav:", "wav source needs a file path"},
        {"wav:,loop", "wav source needs a file path"},
        {"raw:", "raw source needs a file path"},
        {"raw::44100", "raw source needs a file path"},
        {"raw:x:500", "rate '500'"},
        {"alsa:", "alsa source needs a device name"},
        {"pulse:", "pulse source needs a source name after ':'"},
        {"pulse::48000", "pulse source needs a source name"},
        {"pulse:48000,rate=44100", "rate given twice"},
        {"pulse:x,loop", "loop applies to wav and raw sources only"},
        {"tone,ppm=100001", "ppm '100001' is not a whole number in -100000..100000"},
        {"tone,ppm=-100001", "ppm '-100001'"},
        {"tone,ppm=", "ppm ''"},
        {"tone,ppm=1.5", "ppm '1.5'"},
        {"tone,ppm=--1", "ppm '--1'"},
        {"tone,first=middle", "first 'middle' is not left or right"},
        {"tone,stop=-1", "stop '-1' is not a number of seconds"},
        {"tone,stop=1e3", "stop '1e3'"},
        {"tone,stop=.5", "stop '.5'"},
        {"tone,stop=5.", "stop '5.'"},
        {"tone,stop=nan", "stop 'nan'"},
        {"tone,stop=1000001", "stop '1000001'"},
        {"tone,speed=2", "unknown modifier 'speed=2'"},
        {"tone,loop=1", "unknown modifier 'loop=1'"},
        {"tone,ppm", "unknown modifier 'ppm'"},
        {"tone,", "unknown modifier ''"},
        {"wav:x.wav,,loop", "unknown modifier ''"},
        {"tone,ppm=1,ppm=2", "modifier 'ppm' given twice"},
        {"raw:x,loop,loop", "modifier 'loop' given twice"},
        {"tone,loop", "loop applies to wav and raw sources only"},
        {"alsa:hw:1,0,loop", "loop applies to wav and raw sources only"},
        {"alsa:hw:1:0999", "rate '0999'"},
        {"alsa:,rate=48000", "alsa source needs a device name"},
        {"tone:48000,rate=44100", "rate given twice"},
        {"alsa:default:48000,rate=44100", "rate given twice"},
        {"raw:x,rate=1,rate=2", "modifier 'rate' given twice"},
        {"tone,rate=999", "rate '999'"},
        {"tone,rate", "unknown modifier 'rate'"},
        {"wav:x.wav,rate=48000", "rate applies to tone, raw, silence, alsa and pulse sources only"},
        {"none,rate=48000", "rate applies to"},
        {"tone,stop=" + std::string(400, '9'), "stop '999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseSpdifSetting(c.text, error));
        // Looks for a fragment, as many rows give only the start of the message, up to the quoted
        // value.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// ---------------------------------------------------------------- files

class FileSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test name
        // keeps the tests of one process apart.
        dir = fs::temp_directory_path() /
              ("signal_source_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Runs after a fatal check too. Sources held in a test body's local variables are gone by
    // then, so their files are closed before the folder is removed.
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. The default mode truncates, so a shorter file
        // written under the same name keeps no old tail.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Parses and opens in one step. Text that does not parse fails the test and gives null; a
    // refused open only gives null, with the reason in `error`, so tests of refusals can use it as
    // well.
    std::unique_ptr<SignalSource> open(const std::string& text, SpdifSetting* out = nullptr) {
        auto setting = ParseSpdifSetting(text, error);
        EXPECT_TRUE(setting) << error;
        if (!setting)
            return nullptr;
        auto source = OpenSignalSource(*setting, error);
        // Copied after the open, because opening may change the setting: a WAV file's rate is
        // written into it.
        if (out)
            *out = *setting;
        return source;
    }

    fs::path dir;
    // Holds the text of the latest parse or open only, so a test has to check it before it opens
    // the next source.
    std::string error;
};

// Makes a single read of at most `limit` frames and cuts the result to the frames delivered. The
// limit is also what bounds a looping source, which would otherwise have no end.
std::vector<int16_t> ReadAll(SignalSource& source, size_t limit = 1000) {
    std::vector<int16_t> words(2 * limit);
    words.resize(2 * source.read(words.data(), limit));
    return words;
}

// Frame i is the pair (i, -i), counted from 1: Expected(2) is 1, -1, 2, -2. A lost frame,
// exchanged sides or a shift by one word each give a different list.
std::vector<int16_t> Expected(int frames) {
    std::vector<int16_t> w;
    for (int i = 1; i <= frames; ++i) {
        w.push_back(static_cast<int16_t>(i));
        w.push_back(static_cast<int16_t>(-i));
    }
    return w;
}

TEST_F(FileSourceTest, WavLayouts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int frames; // played; -1: refused
        // For a refused file, the exact text after the source's kind and path; empty for a file
        // that plays.
        const char* message;
    };
    // Format 1 (PCM), 2 channels, 48000 Hz, 16 bits. The rate differs from the setting's default
    // of 44100, so the rate check below shows that the header's value was used.
    const std::vector<uint8_t> good = Fmt(1, 2, 48000, 16);
    const std::vector<uint8_t> list = {'a', 'b', 'c'}; // odd size: one pad byte follows
    std::vector<uint8_t> align2 = good; // frames of 2 bytes in a 16-bit stereo header
    // Byte 12 is the low byte of the block align, after format (2 bytes), channels (2), rate (4)
    // and byte rate (4). Only this field contradicts the rest of the header.
    align2[12] = 2;
    // In "truncated data" the chunk claims 1000 bytes but holds 10: two frames of 4 bytes and half
    // a frame, so 2 frames play. "data first" requires the reader to find the samples even when
    // their format comes later. "empty data" is a valid file that opens and plays nothing, unlike
    // "no data", which is refused.
    const Case cases[] = {
        {"plain", Riff(Chunks({Chunk("fmt ", good), Chunk("data", Samples(3))})), 3, ""},
        {"odd chunks",
         Riff(Chunks({Chunk("LIST", list), Chunk("fmt ", good), Chunk("junk", list),
                      Chunk("data", Samples(4))})),
         4, ""},
        {"data first", Riff(Chunks({Chunk("data", Samples(2)), Chunk("fmt ", good)})), 2, ""},
        {"long fmt",
         Riff(Chunks({Chunk("fmt ", Chunks({good, {0, 0}})), Chunk("data", Samples(1))})), 1, ""},
        {"extensible", Riff(Chunks({Chunk("fmt ", Extensible(1)), Chunk("data", Samples(2))})), 2,
         ""},
        {"truncated data",
         Riff(Chunks({Chunk("fmt ", good), Chunk("data", Chunks({Samples(2), {7, 0}}), 1000)})), 2,
         ""},
        {"empty data", Riff(Chunks({Chunk("fmt ", good), Chunk("data", {})})), 0, ""},
        {"mono", Riff(Chunks({Chunk("fmt ", Fmt(1, 1, 44100, 16)), Chunk("data", Samples(2))})), -1,
         "not 16-bit stereo PCM (1 channel, 16 bits)"},
        {"8-bit", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 44100, 8)), Chunk("data", Samples(2))})), -1,
         "not 16-bit stereo PCM (2 channels, 8 bits)"},
        {"float", Riff(Chunks({Chunk("fmt ", Fmt(3, 2, 44100, 32)), Chunk("data", Samples(2))})),
         -1, "not 16-bit stereo PCM (format 0x0003, 2 channels, 32 bits)"},
        {"extensible float",
         Riff(Chunks({Chunk("fmt ", Extensible(3)), Chunk("data", Samples(2))})), -1,
         "not 16-bit stereo PCM (format 0x0003, 2 channels, 16 bits)"},
        {"block align 2", Riff(Chunks({Chunk("fmt ", align2), Chunk("data", Samples(2))})), -1,
         "block align 2, where 16-bit stereo PCM has 4"},
        {"rate 0", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 0, 16)), Chunk("data", Samples(2))})), -1,
         "sample rate 0 is outside 1000..200000"},
        {"short fmt", Riff(Chunks({Chunk("fmt ", {1, 0, 2, 0}), Chunk("data", Samples(2))})), -1,
         "bad fmt chunk"},
        {"no fmt", Riff(Chunk("data", Samples(2))), -1, "no fmt chunk"},
        {"no data", Riff(Chunk("fmt ", good)), -1, "no data chunk"},
        {"not riff", Chunks({{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, good}), -1,
         "not a RIFF/WAVE file"},
        {"tiny", {'R', 'I'}, -1, "not a RIFF/WAVE file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row writes the same name; the source of the row before was closed when its loop
        // pass ended.
        const std::string path = write("in.wav", c.bytes);
        SpdifSetting setting;
        auto source = open("wav:" + path, &setting);
        if (c.frames < 0) {
            EXPECT_FALSE(source);
            // The whole message is compared, so the path in quotes and the wording after it are
            // both fixed here.
            EXPECT_EQ(error, "wav source \"" + path + "\": " + c.message);
            continue;
        }
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->rate(), 48000);
        EXPECT_EQ(ReadAll(*source), Expected(c.frames));
        EXPECT_EQ(ReadAll(*source).size(), 0u); // played once
    }
}

TEST_F(FileSourceTest, WavSetsRateInSetting) {
    const std::string path = write(
        "r.wav", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 32000, 16)), Chunk("data", Samples(1))})));
    auto setting = ParseSpdifSetting("wav:" + path, error);
    ASSERT_TRUE(setting);
    // The source is dropped at once; what counts is the setting, which the open takes by reference
    // and changes. The text gave no rate, so 32000 can only come from the file.
    ASSERT_TRUE(OpenSignalSource(*setting, error)) << error;
    EXPECT_EQ(setting->rate, 32000);
}

TEST_F(FileSourceTest, WavStreamsInPiecesAndLoops) {
    // The samples lie between two other chunks. A loop that returned to the start of the file, or
    // ran on to its end, would play header or "tail" bytes as sound.
    const std::string path =
        write("l.wav", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("LIST", {1}),
                                    Chunk("data", Samples(3)), Chunk("tail", {9, 9})})));
    auto source = open("wav:" + path + ",loop");
    ASSERT_TRUE(source) << error;
    std::vector<int16_t> got;
    int16_t frame[2 * 2];
    for (int i = 0; i < 4; ++i) { // 2 frames at a time across the loop point
        // Four reads of two frames from a file of three: 1 2, 3 1, 2 3, 1 2. The second read
        // crosses the end and must still be full, not stop short at the loop point.
        ASSERT_EQ(source->read(frame, 2), 2u);
        got.insert(got.end(), frame, frame + 4);
    }
    std::vector<int16_t> expected;
    for (int i = 0; i < 8; ++i) {
        // i % 3 + 1 runs 1, 2, 3, 1, 2, 3, 1, 2 for the eight frames read.
        expected.push_back(static_cast<int16_t>(i % 3 + 1));
        expected.push_back(static_cast<int16_t>(-(i % 3 + 1)));
    }
    EXPECT_EQ(got, expected);
}

// With no frames to repeat, going back to the start would bring nothing for ever; the read has to
// return 0 even though looping was asked for.
TEST_F(FileSourceTest, EmptyLoopEnds) {
    const std::string path =
        write("e.wav", Riff(Chunks({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", {})})));
    auto source = open("wav:" + path + ",loop");
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(ReadAll(*source).size(), 0u);
}

TEST_F(FileSourceTest, MissingOrUnreadableFilesAreNamed) {
    for (const char* kind : {"wav", "raw"}) {
        SCOPED_TRACE(kind);
        const std::string missing = (dir / "missing.bin").string();
        EXPECT_FALSE(open(std::string(kind) + ":" + missing));
        EXPECT_EQ(error, std::string(kind) + " source \"" + missing + "\"" +
                             ": cannot open (No such file or directory)");
        // A folder exists, and so needs another answer than a missing file: it is refused for its
        // type, not for a failed open.
        EXPECT_FALSE(open(std::string(kind) + ":" + dir.string()));
        EXPECT_EQ(error,
                  std::string(kind) + " source \"" + dir.string() + "\": not a regular file");
    }
}

// A FIFO would hold the open until a writer comes; it, and a device, are refused at once.
TEST_F(FileSourceTest, NonRegularFilesAreRefusedWithoutWaiting) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing here opens the FIFO for writing, so an open that waits would show as a hanging test
    // instead of a failed check. The two devices answer at once but have no length as a regular
    // file has.
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        for (const char* kind : {"wav", "raw"}) {
            SCOPED_TRACE(std::string(kind) + ":" + path);
            EXPECT_FALSE(open(std::string(kind) + ":" + path));
            EXPECT_EQ(error, std::string(kind) + " source \"" + path + "\": not a regular file");
        }
    }
}

TEST_F(FileSourceTest, RawPlaysWholeFramesAtGivenRate) {
    std::vector<uint8_t> bytes = Samples(5);
    bytes.push_back(0x55); // a partial frame is not played
    bytes.push_back(0x66);
    bytes.push_back(0x77);
    // The colon in the file's name must stay in the path; only the number after the last colon,
    // 22050 below, is the rate.
    const std::string path = write("with:colon.raw", bytes);
    auto source = open("raw:" + path + ":22050");
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->rate(), 22050);
    EXPECT_EQ(ReadAll(*source), Expected(5));
    EXPECT_EQ(ReadAll(*source).size(), 0u);

    auto looped = open("raw:" + path + ",loop");
    ASSERT_TRUE(looped) << error;
    EXPECT_EQ(looped->rate(), 44100);
    const std::vector<int16_t> words = ReadAll(*looped, 12);
    ASSERT_EQ(words.size(), 24u);
    // Words 10 to 13 are the sixth and seventh frames. The file has five whole frames, so these
    // must be its first two again; playing the three leftover bytes at the loop point would shift
    // everything after them.
    EXPECT_EQ(std::vector<int16_t>(words.begin() + 10, words.begin() + 14), Expected(2));
}

// ---------------------------------------------------------------- generated

TEST(GeneratedSourceTest, ToneIsDeterministicWhateverTheReadSizes) {
    // A setting left at its defaults opens a tone at 44100 Hz.
    SpdifSetting setting;
    std::string error;
    auto a = OpenSignalSource(setting, error);
    auto b = OpenSignalSource(setting, error);
    ASSERT_TRUE(a && b) << error;
    EXPECT_EQ(a->rate(), 44100);
    std::vector<int16_t> whole(2 * 5000), pieces;
    ASSERT_EQ(a->read(whole.data(), 5000), 5000u);
    // Read sizes grow as 1, 8, 15 and so on by 7. The 39th read, of 267 frames, brings the total
    // to 5226 and ends the loop, so block borders fall at many different places in the tone.
    for (size_t n = 1; pieces.size() < whole.size(); n = n % 997 + 7) {
        std::vector<int16_t> part(2 * n);
        ASSERT_EQ(b->read(part.data(), n), n);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    // Drops the 226 frames read beyond the 5000 that are compared.
    pieces.resize(whole.size());
    EXPECT_EQ(pieces, whole);
}

TEST(GeneratedSourceTest, ToneChannelsDifferAndStayBelowFullScale) {
    SpdifSetting setting;
    std::string error;
    auto tone = OpenSignalSource(setting, error);
    ASSERT_TRUE(tone);
    std::vector<int16_t> w(2 * 44100);
    ASSERT_EQ(tone->read(w.data(), 44100), 44100u);
    int equalFrames = 0, equalShifted = 0, peak = 0;
    int crossings[2] = {0, 0};
    // Stops one frame early because each pass also looks at the following frame.
    for (size_t i = 0; i + 1 < 44100; ++i) {
        equalFrames += w[2 * i] == w[2 * i + 1];
        equalShifted += w[2 * i + 1] == w[2 * i + 2]; // right paired with the next left
        for (int ch = 0; ch < 2; ++ch) {
            peak = std::max(peak, std::abs(int{w[2 * i + ch]}));
            // Counts changes of sign, with zero taken as positive, so a sample of exactly 0 is not
            // counted twice. A sine changes sign twice a period: 441 Hz gives 882 in a second and
            // 661.5 Hz gives 1323.
            crossings[ch] += (w[2 * i + ch] < 0) != (w[2 * i + 2 + ch] < 0);
        }
    }
    // The two curves may meet now and then, so a few equal pairs are allowed. Staying far below
    // the 44099 pairs compared is what lets other tests tell left from right and notice a shift by
    // one word.
    EXPECT_LT(equalFrames, 100);
    EXPECT_LT(equalShifted, 100);
    EXPECT_GT(peak, 4000);
    // 16384 is half of full scale; the lower bound above rules out a tone that is nearly silent.
    EXPECT_LT(peak, 16384);
    // One second: 441 Hz on the left, 661.5 Hz on the right.
    EXPECT_NEAR(crossings[0], 882, 2);
    EXPECT_NEAR(crossings[1], 1323, 2);
}

TEST(GeneratedSourceTest, SilenceAndNone) {
    std::string error;
    auto silenceSetting = ParseSpdifSetting("silence:96000", error);
    ASSERT_TRUE(silenceSetting);
    auto silence = OpenSignalSource(*silenceSetting, error);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->rate(), 96000);
    // Filled with 123 so that a read which reports 100 frames without writing the zeros is
    // noticed.
    std::vector<int16_t> w(200, 123);
    EXPECT_EQ(silence->read(w.data(), 100), 100u);
    EXPECT_EQ(w, std::vector<int16_t>(200, 0));

    auto noneSetting = ParseSpdifSetting("none", error);
    ASSERT_TRUE(noneSetting);
    EXPECT_FALSE(OpenSignalSource(*noneSetting, error));
    // "none" gives no source and no error. A caller that gets null therefore has to look at the
    // error text to tell a wanted absence from a failure.
    EXPECT_EQ(error, "");
}

TEST(GeneratedSourceTest, OpenRefusesRateOutOfRange) {
    for (int rate : {0, -1, 999, 200001}) {
        SpdifSetting setting;
        // Set directly, past the parser and its own range check, so the open has to check the rate
        // itself. 999 and 200001 lie just outside the limits.
        setting.rate = rate;
        std::string error;
        EXPECT_FALSE(OpenSignalSource(setting, error));
        EXPECT_EQ(error, "rate " + std::to_string(rate) + " is outside 1000..200000");
    }
}

// ---------------------------------------------------------------- live capture

#ifdef PCSIM_WITH_ALSA
TEST_F(FileSourceTest, AlsaCapturesFromDevice) {
    // A private ALSA configuration: a capture PCM fed from a raw file, nobody's own setup read.
    const std::string feed = write("feed.raw", Samples(300));
    // Created empty first to obtain the path; the next statement opens the file again and replaces
    // its content, closing it before ALSA reads it.
    const std::string config = write("asound.conf", {});
    std::ofstream(config) << "pcm.feed { type file slave.pcm { type null } file \"/dev/null\" "
                             "infile \""
                          << feed << "\" format raw }\n";
    // Must come before the first open, since the ALSA library takes its configuration from this
    // path; "feed" below is defined only there.
    ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", config.c_str(), 1), 0);
    auto source = open("alsa:feed:48000");
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->rate(), 48000);
    std::vector<int16_t> words(2 * 300);
    // Asks for exactly the 300 frames the feed file holds, so that the result does not depend on
    // what the device delivers after the file's end.
    ASSERT_EQ(source->read(words.data(), 300), 300u);
    EXPECT_EQ(words, Expected(300));

    // Still under the private configuration, so the sound devices set up on the host cannot supply
    // this name.
    EXPECT_FALSE(open("alsa:nosuchdevice"));
    // rfind from position 0 matches only a prefix; the reason in the brackets comes from the
    // system or the library and is left open.
    EXPECT_EQ(error.rfind("alsa source \"nosuchdevice\": cannot open (", 0), 0u) << error;
    ::unsetenv("ALSA_CONFIG_PATH");
}
#else
// In a build without ALSA the setting still parses, and only the open refuses it, with a message
// that names the cause instead of a device.
TEST(LiveSourceTest, AlsaNeedsAlsaBuild) {
    std::string error;
    auto setting = ParseSpdifSetting("alsa:default", error);
    ASSERT_TRUE(setting);
    EXPECT_FALSE(OpenSignalSource(*setting, error));
    EXPECT_EQ(error, "alsa source: built without ALSA");
}
#endif

} // namespace
} // namespace pcsim
