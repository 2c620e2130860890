// RECPLAY: RECMON without the rate measurement; its files say 44100 whatever the source sends.
#include "tests/programs/monitor_recorders.h"

namespace {

using namespace toolkit_test;

TEST(RecPlay, HeaderSays44100WhateverTheSourceSends) {
    for (int rate : {48000, 32000, 44100}) {
        SCOPED_TRACE(rate);
        MonitorSpec spec = Spec("recplay", {"OUT.WAV"}, "2:a,5:b");
        spec.rate = rate;
        spec.seconds = 8;
        auto r = RunMonitor(spec);
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        const size_t size = r->wav.size();
        EXPECT_GT(size, 0u);
        EXPECT_EQ(r->result.screen, "Press any key to start recording\n"
                                    "Recording started\n"
                                    "Press any key to stop\n"
                                    "\n"
                                    "Writing to OUT.WAV\n" +
                                        Count10(size) + " bytes written\n");
        EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(static_cast<uint32_t>(size), 44100));
        // The words are the stream's own, whole banks of consecutive frames.
        EXPECT_EQ(MissingBanks(r->wav, 44), 0);
        // Three seconds of the stream at its own rate.
        const double seconds = static_cast<double>(size) / (4.0 * rate);
        EXPECT_GT(seconds, 2.5);
        EXPECT_LT(seconds, 3.1);
    }
}

TEST(RecPlay, WithoutAFileNameOnlyMonitors) {
    auto r = RunMonitor(Spec("recplay", {}, "3:a"));
    ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
    EXPECT_EQ(r->result.screen, "No destination filename given, realtime sound only.\n"
                                "Press any key to stop\n");
    EXPECT_FALSE(r->written);
    PlayedSummary s = Summarise(PlayedFrames(r->sink));
    EXPECT_GT(s.numbered, 2 * 44100u);
    EXPECT_EQ(s.backwards + s.repeats, 0u);
}

} // namespace
