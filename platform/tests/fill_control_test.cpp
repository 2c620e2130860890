// The device output's drift control over an hour: the writer's clock and the device's clock
// apart by up to 2000 ppm, the queue measured in jumps (a device taking periods, a sound
// server taking bursts), held at its target by a ratio that moves smoothly, never run dry.
#include "platform/host/audio_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pcsim;

namespace {

constexpr int Rate = 44100;
constexpr double Step = 0.0075; // the playback thread's pass: a period of the device
constexpr double Target = 639;  // frames queued

struct Outcome {
    double lowestQueue = 1e9;
    double worstError = 0;  // frames of the average delay off the target, once settled
    double biggestStep = 0; // of the ratio between two passes
    double ratio = 1;
};

// `ppm`: the writer's clock against the device's. The queue is measured with a jump of up to
// +-`jumps` seconds that changes every 0.1 s.
Outcome Simulate(double ppm, double seconds, double jumps, unsigned noiseStart = 1) {
    FillControl control(Rate, Target);
    std::mt19937 random(noiseStart);
    std::uniform_real_distribution<double> jump(-jumps, jumps);
    double queued = Target, owed = 0, offset = 0, last = 1;
    Outcome run;
    for (int i = 0; i * Step < seconds; ++i) {
        // The writer hands over 32-frame chunks in bursts of about 4 ms.
        owed += Rate * (1 + ppm / 1e6) * Step;
        if (i % 2) {
            const double chunks = std::floor(owed / 32) * 32;
            queued += chunks;
            owed -= chunks;
        }
        queued -= Rate * Step * control.ratio(); // what the device played, as taken
        if (i % 13 == 0)
            offset = jump(random) * Rate;
        const double ratio = control.update(queued + offset, Step);
        run.biggestStep = std::max(run.biggestStep, std::abs(ratio - last));
        last = ratio;
        run.lowestQueue = std::min(run.lowestQueue, queued);
        if (i * Step > 20)
            run.worstError = std::max(run.worstError, std::abs(control.average() - Target));
    }
    run.ratio = control.ratio();
    return run;
}

TEST(FillControl, HoldsTheDelayForAnHourThroughJumpyReports) {
    for (const double ppm : {0.0, 100.0, -100.0, 2000.0, -2000.0}) {
        SCOPED_TRACE(testing::Message() << "writer " << ppm << " ppm off the device");
        const Outcome run = Simulate(ppm, 3600, 0.003);
        EXPECT_GT(run.lowestQueue, 0.25 * Target) << "near running dry";
        EXPECT_LT(run.worstError, 0.003 * Rate) << "the delay wandered";
        // The ratio ends near the drift (the jumps move it a little), and moves by 20 ppm at
        // most from one pass to the next.
        EXPECT_NEAR((run.ratio - 1) * 1e6, ppm, 400);
        EXPECT_LE(run.biggestStep, 0.002 * Step + 1e-12);
    }
}

// A writer's drift known beforehand (a simulated card's clock) is where the control starts:
// the delay holds from the first second, where a control starting at 1 is still catching up.
TEST(FillControl, AKnownDriftHoldsTheDelayFromTheStart) {
    const auto run = [](double knownRatio, double& ratio) {
        FillControl control(Rate, Target, knownRatio);
        double queued = Target, worst = 0;
        for (int i = 0; i < 10 / Step; ++i) {
            queued += Rate * 1.002 * Step - Rate * Step * control.ratio();
            control.update(queued, Step);
            worst = std::max(worst, std::abs(control.average() - Target));
        }
        ratio = control.ratio();
        return worst; // frames
    };
    double ratio = 0;
    EXPECT_GT(run(1, ratio), 0.002 * Rate);
    EXPECT_LT(run(1.002, ratio), 0.0002 * Rate);
    EXPECT_NEAR((ratio - 1) * 1e6, 2000, 20);
    // Beyond the ratio's range it starts at the limit.
    EXPECT_DOUBLE_EQ(FillControl(Rate, Target, 1.02).ratio(), 1 + FillControl::MaxRatioOffset);
}

TEST(FillControl, TheRatioStaysInItsRangeAndComesBack) {
    // A drift beyond the range: the ratio stops at its limit, the delay grows.
    FillControl control(Rate, Target);
    double queued = 0;
    for (int i = 0; i < 10 / Step; ++i) {
        queued += Rate * 1.02 * Step - Rate * Step * control.ratio();
        const double ratio = control.update(Target + queued, Step);
        ASSERT_LE(std::abs(ratio - 1), FillControl::MaxRatioOffset + 1e-12);
    }
    EXPECT_DOUBLE_EQ(control.ratio(), 1 + FillControl::MaxRatioOffset);
    // Then equal clocks: no wound-up integral keeps the ratio at its limit for long.
    for (int i = 0; i < 120 / Step; ++i) {
        queued += Rate * Step - Rate * Step * control.ratio();
        control.update(Target + queued, Step);
    }
    EXPECT_NEAR(control.ratio(), 1, 1e-4);
    EXPECT_NEAR(control.average(), Target, 0.002 * Rate);
}

TEST(FillControl, ARestartKeepsTheDrift) {
    FillControl control(Rate, Target);
    double queued = Target;
    for (int i = 0; i < 120 / Step; ++i) {
        queued += Rate * 1.0015 * Step - Rate * Step * control.ratio();
        control.update(queued, Step);
    }
    const double drift = control.ratio();
    EXPECT_NEAR((drift - 1) * 1e6, 1500, 50);
    control.restart(); // after a gap the average starts from the new measurement
    control.update(Target, Step);
    EXPECT_NEAR(control.ratio(), drift, 1e-5);
    EXPECT_DOUBLE_EQ(control.average(), Target);
}

} // namespace
