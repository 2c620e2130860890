// RECMON as a user runs it: the console pictures, the monitor's sound frame by frame against
// the numbered source, the recording after the monitor.
#include "tests/programs/monitor_recorders.h"

namespace {

using namespace toolkit_test;

const std::string NoFileLine = "No destination filename given, realtime sound only.\n";
const std::string MeasureLines = "Please wait one second, determining sampling rate ....\n"
                                 "Sample time: 44100 samples/s (measured:44083)\n"
                                 "Deviation  : 0.0 %\n";

// The first key ends the monitor and is eaten; the recording runs to the second.
TEST(RecMon, MonitorThenRecordingConsolePicture) {
    auto r = RunMonitor(Spec("recmon", {"OUT.WAV", "ignored"}, "4:a,7:b"));
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.err, "");
    const size_t size = r->wav.size();
    // Three seconds of banks of 174.1 ms.
    EXPECT_GE(size, 16 * NumberedBankBytes);
    EXPECT_LE(size, 18 * NumberedBankBytes);
    EXPECT_EQ(r->result.screen, MeasureLines +
                                    "Press any key to start recording\n"
                                    "Recording started\n"
                                    "Press any key to stop\n"
                                    "\n"
                                    "Writing to OUT.WAV\n" +
                                    Count10(size) + " bytes written\n");
    EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(static_cast<uint32_t>(size), 44100));
    EXPECT_EQ(MissingBanks(r->wav, 44), 0);
    // The recording starts where the monitor ended: its first frame came after the first key.
    EXPECT_GE(FrameNumber(r->wav, 44), 4 * 44100 - 11);
    EXPECT_LT(FrameNumber(r->wav, 44), 4 * 44100 + 2048);
    EXPECT_GT(r->sink.size(), 44u + 4 * 44100 * 2) << "the monitor played";
}

struct EndCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::string screen;
    bool waits; // for the key
};

TEST(RecMon, WithoutAFileNameItOnlyMonitors) {
    const EndCase cases[] = {
        {"a working card", {}, NoFileLine + MeasureLines + "Press any key to stop\n", true},
        {"no BLASTER",
         {{"BLASTER", ""}},
         NoFileLine + MeasureLines +
             "BLASTER environment variable not available\nBLASTER environment variable error\n",
         false},
        // Nothing to monitor or record: the end after the measurement's line.
        {"no stream",
         {{"PCSIM_SPDIF", "none"}},
         NoFileLine + "Please wait one second, determining sampling rate ....\n"
                      "No signal from the receiver card, sampling rate not measured\n",
         false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = RunMonitor(Spec("recmon", {}, "5:a", c.env));
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        EXPECT_EQ(r->result.screen, c.screen);
        EXPECT_FALSE(r->written);
        if (c.waits)
            EXPECT_GE(r->virtualSeconds(), 5.0);
        else
            EXPECT_LT(r->virtualSeconds(), 2.0) << "waited for a key";
    }
}

struct ClockCase {
    const char* what;
    int ppm;      // the card's clock against the source's
    bool inOrder; // no frame after a newer one
    bool pauses;  // more silence than the start's one pause
    bool loses;   // frames skipped
};

// The DAC's frames are the source's in order, about half a ring (2048 frames) behind it; a
// card ahead pauses, never plays a frame twice; a card behind skips, never hangs.
TEST(RecMon, MonitorPlaysTheSourceFrameByFrame) {
    const ClockCase cases[] = {
        {"clocks equal", 0, true, false, false},
        {"card ahead", 20000, true, true, false},
        {"card behind", -20000, false, false, true},
    };
    size_t equalSilence = 0;
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        MonitorSpec spec = Spec("recmon", {}, "8:a");
        spec.card = "sb16,ppm=" + std::to_string(c.ppm);
        auto run = RunMonitor(spec);
        ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
        std::vector<int64_t> frames = PlayedFrames(run->sink);
        PlayedSummary s = Summarise(frames);
        // From the end of the measurement to the key, at the card's rate.
        EXPECT_GT(s.frames, 6 * 44100u);
        EXPECT_EQ(s.repeats, 0u);
        EXPECT_GT(s.numbered, s.frames * 9 / 10);
        if (c.inOrder) {
            EXPECT_EQ(s.backwards, 0u);
        }
        if (c.ppm == 0) {
            // One pause at the start while the card and the capture settle on opposite halves.
            EXPECT_LE(s.skips, 1u);
            EXPECT_LE(s.silentRuns, 2u);
            equalSilence = s.silent;
        }
        if (c.pauses) {
            EXPECT_GT(s.silent, equalSilence + 1000);
        }
        if (c.loses) {
            EXPECT_GT(s.skips, 1u);
        }
        // The delay at the key: the newest frame played against the source's frame then.
        int64_t newest = -1;
        for (int64_t f : frames)
            newest = std::max(newest, f);
        int64_t behind = 8 * 44100 - newest;
        EXPECT_GT(behind, 1024);
        EXPECT_LT(behind, 4096 + 1024);
        EXPECT_EQ(CountLines(run->result.screen, "Data lost!"), 0u) << run->result.screen;
    }
}

} // namespace
