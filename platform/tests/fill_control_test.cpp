// The device output's drift control over an hour: the writer's clock and the device's clock
// apart by up to a few hundred ppm, the queue held near its target, never run dry.
#include "platform/host/audio_out.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pcsim;

namespace {

TEST(FillControl, HoldsTheQueueNearItsTargetForAnHour) {
    constexpr int Rate = 44100;
    for (const double ppm : {0.0, 50.0, -50.0, 300.0, -300.0, 2000.0, -2000.0}) {
        SCOPED_TRACE(testing::Message() << "writer " << ppm << " ppm off the device");
        FillControl control(Rate, 0.12, 0.02);
        const double writerRate = Rate * (1 + ppm / 1e6);
        double written = 0, owed = 0; // frames the writer has produced
        double queued = 0;            // written, not yet played
        bool playing = false;
        int64_t net = 0; // frames repeated minus frames dropped
        double lowest = 1e9, highest = 0;
        // 1 ms steps: the writer hands over 32-frame chunks, the device plays continuously.
        for (int ms = 0; ms < 3600 * 1000; ++ms) {
            owed += writerRate / 1000;
            while (owed >= 32) {
                owed -= 32;
                written += 32;
                const int adjust = control.adjust(static_cast<int64_t>(queued), 32);
                net += adjust;
                queued += 32 + adjust;
            }
            playing = playing || queued >= control.target();
            if (playing)
                queued -= Rate / 1000.0;
            ASSERT_GT(queued, 0) << "ran dry at " << ms << " ms";
            if (ms > 10000) {
                lowest = std::min(lowest, queued);
                highest = std::max(highest, queued);
            }
        }
        // No growing delay: within two bands of the target all along.
        EXPECT_GT(lowest, control.target() - 2 * 0.02 * Rate);
        EXPECT_LT(highest, control.target() + 2 * 0.02 * Rate);
        // What was corrected is the drift, not more.
        const double drift = (Rate - writerRate) * 3600;
        EXPECT_NEAR(static_cast<double>(net), drift, 0.05 * std::abs(drift) + 0.04 * Rate);
    }
}

TEST(FillControl, InsideTheBandNothingChanges) {
    FillControl control(44100, 0.12, 0.02);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(control.adjust(control.target() + 800, 32), 0);
        ASSERT_EQ(control.adjust(control.target() - 800, 32), 0);
    }
    int dropped = 0;
    for (int i = 0; i < 1000; ++i)
        dropped -= control.adjust(control.target() + 3 * 882, 32);
    EXPECT_GT(dropped, 0);
    EXPECT_LE(dropped, 8 * 1000 * 32 / 441 + 8); // a few frames per 10 ms at most
}

} // namespace
