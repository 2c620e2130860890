// RECLIVE: the note, the heap blocks, the recording in blocks of 16384 bytes while the card
// goes on playing.
#include "tests/programs/monitor_recorders.h"

#include <regex>

namespace {

using namespace toolkit_test;

constexpr size_t BlockBytes = 16384;

const std::string Note = "NOTE: due to timing differences in recording and realtime playback\n"
                         "      some interference can be heard in the realtime playback. This\n"
                         "      has no effect on the recording itself!\n"
                         "      During realtime playback only (no recording) some 'plops' can\n"
                         "      be observed, while during recording this will be "
                         "noise-'plops'.\n";

// The frames from byte 44 on follow each other without a gap or a foreign word.
void ExpectConsecutiveFrames(const std::string& wav) {
    ASSERT_GT(wav.size(), 48u);
    const int64_t first = FrameNumber(wav, 44);
    ASSERT_GE(first, 0);
    for (size_t at = 44; at + 4 <= wav.size(); at += 4) {
        if (FrameNumber(wav, at) != first + static_cast<int64_t>((at - 44) / 4)) {
            ADD_FAILURE() << "frame at byte " << at << " is not the next one";
            return;
        }
    }
}

// 30 blocks: the first holds the header and 16340 bytes of sound. The card plays from the
// first key's monitor through the recording without a silent frame and stops at the end.
TEST(RecLive, RecordsBlocksWhileTheCardPlaysOn) {
    auto r = RunMonitor(Spec("reclive", {"OUT.WAV"}, "2:a,4.85:b"));
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.err, "");
    ASSERT_EQ(r->wav.size(), 30 * BlockBytes);
    EXPECT_EQ(r->wav.size(), 491520u);
    EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(491520, 44100));
    ExpectConsecutiveFrames(r->wav);
    EXPECT_EQ(r->result.screen, Note + "Destination filename given, first realtime sound.\n"
                                       "Press any key to start recording\n"
                                       "Recording started\n"
                                       "Press any key to stop\n"
                                       "\n"
                                       "Writing to OUT.WAV\n"
                                       "    491520 bytes written\n");
    std::vector<int64_t> frames = PlayedFrames(r->sink);
    PlayedSummary s = Summarise(frames);
    // From the start to the second key at the card's rate.
    EXPECT_GT(s.frames, static_cast<size_t>(4.6 * 44100));
    // The start's pause, and the cleared ring at the very end: no gap between them.
    EXPECT_EQ(s.silentRuns, 2u);
    EXPECT_LT(frames.back(), 0);
    int64_t newest = *std::max_element(frames.begin(), frames.end());
    EXPECT_GT(newest, static_cast<int64_t>(4.85 * 44100) - 5120) << "the playback stopped early";
    // The recording's frames were heard, up to its last blocks.
    int64_t lastRecorded = FrameNumber(r->wav, r->wav.size() - 4);
    EXPECT_GT(newest, lastRecorded - static_cast<int64_t>(2 * BlockBytes / 4));
}

// The file's blocks from byte 44 of the first: each of consecutive frames, each starting a
// whole number of blocks after the one before. Returns the blocks missing, or -1.
int64_t MissingBlocks(const std::string& wav) {
    constexpr size_t BlockFrames = BlockBytes / 4;
    if (wav.empty() || wav.size() % BlockBytes != 0)
        return -1;
    int64_t missing = 0, previous = 0;
    for (size_t block = 0; block < wav.size() / BlockBytes; ++block) {
        size_t first = block == 0 ? 44 : 0, base = block * BlockBytes;
        int64_t start = FrameNumber(wav, base + first) - static_cast<int64_t>(first / 4);
        for (size_t at = first; at < BlockBytes; at += 4)
            if (FrameNumber(wav, base + at) != start + static_cast<int64_t>(at / 4))
                return -1;
        if (block > 0) {
            int64_t step = start - previous;
            if (step <= 0 || step % static_cast<int64_t>(BlockFrames) != 0)
                return -1;
            missing += step / static_cast<int64_t>(BlockFrames) - 1;
        }
        previous = start;
    }
    return missing;
}

int64_t ReportedLostBlocks(const std::string& screen) {
    static const std::regex line("Overrun: ([0-9]+) block\\(s\\) lost, the disk is too slow");
    int64_t lost = 0;
    for (std::sregex_iterator i(screen.begin(), screen.end(), line), end; i != end; ++i)
        lost += std::stoll((*i)[1]);
    return lost;
}

// A block lasts 92.9 ms; the disk takes 16384 bytes in 327.7, 136.5 and 65.5 ms. The blocks
// lost are the blocks missing, each told once; the rest are whole, in order.
TEST(RecLive, SlowDiskLosesWholeBlocksAndSaysSo) {
    const struct {
        const char* speed;
        bool loses;
    } cases[] = {{"50000", true}, {"120000", true}, {"250000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        auto r =
            RunMonitor(Spec("reclive", {"OUT.WAV"}, "2:a,6:b", {{"PCSIM_DISKSPEED", c.speed}}));
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        ASSERT_GT(r->wav.size(), 0u);
        EXPECT_EQ(r->wav.substr(0, 44),
                  FinishedHeader(static_cast<uint32_t>(r->wav.size()), 44100));
        int64_t missing = MissingBlocks(r->wav);
        ASSERT_GE(missing, 0) << "a block that is not whole";
        EXPECT_EQ(ReportedLostBlocks(r->result.screen), missing) << r->result.screen;
        EXPECT_EQ(missing > 0, c.loses) << missing;
    }
}

// A key while the playback waits for the ring's first fill: the card starts all the same,
// the key is discarded, and the next two keys end the monitor and the recording.
TEST(RecLive, KeyBeforeTheRingIsFullStillPlays) {
    auto r = RunMonitor(Spec("reclive", {"OUT.WAV"}, "0.05:a,3:b,6:c"));
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.screen, Note +
                                    "Destination filename given, first realtime sound.\n"
                                    "Press any key to start recording\n"
                                    "Recording started\n"
                                    "Press any key to stop\n"
                                    "\n"
                                    "Writing to OUT.WAV\n" +
                                    Count10(r->wav.size()) + " bytes written\n");
    // From the second key to the third: about three seconds.
    EXPECT_GT(r->wav.size(), static_cast<size_t>(2.8 * 44100 * 4));
    EXPECT_LT(r->wav.size(), static_cast<size_t>(3.2 * 44100 * 4));
    ExpectConsecutiveFrames(r->wav);
    PlayedSummary s = Summarise(PlayedFrames(r->sink));
    EXPECT_GT(s.numbered, static_cast<size_t>(5.5 * 44100)) << "the card was silent";
}

TEST(RecLive, WithoutAFileNameOnlyMonitors) {
    auto r = RunMonitor(Spec("reclive", {}, "3:a"));
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.screen, Note + "No destination filename given, realtime sound only.\n"
                                       "Press any key to stop\n");
    EXPECT_FALSE(r->written);
    PlayedSummary s = Summarise(PlayedFrames(r->sink));
    EXPECT_GT(s.numbered, 2 * 44100u);
    EXPECT_EQ(s.backwards + s.repeats, 0u);
}

// Two blocks of 16384 bytes from the heap, or the one line and nothing else.
TEST(RecLive, HeapTooSmallForTheBlocks) {
    const struct {
        const char* memory;
        bool enough;
    } cases[] = {
        {"0", false}, {"16383", false}, {"16384", false}, {"32767", false}, {"32768", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory);
        auto r = RunMonitor(Spec("reclive", {"OUT.WAV"}, "1:a,2:b", {{"PCSIM_MEMORY", c.memory}}));
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        EXPECT_EQ(r->written, c.enough);
        if (c.enough) {
            EXPECT_EQ(r->result.screen.rfind(Note, 0), 0u);
        } else {
            EXPECT_EQ(r->result.screen, "Not enough memory to be allocated.\n");
            EXPECT_LT(r->virtualSeconds(), 0.5);
        }
    }
}

} // namespace
