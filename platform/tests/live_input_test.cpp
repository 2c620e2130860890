// The receiver card on a live input: a capture device whose clock is not the host's, driven
// by a test clock so that an hour of it runs in seconds.
#include "platform/devices/receiver_card.h"
#include "platform/host/live_capture.h"
#include "platform/host/signal_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace pcsim {
namespace {

constexpr uint16_t CardBase = 0x300;

// A capture device as the ALSA source shows it: periods of 441 frames (or a sound server's
// quanta) delivered at the device's own clock (nominal rate and ppm against the test clock),
// each a little late by a random amount as a sound server's wake-ups are, into a buffer of
// half a second that overruns when nobody takes the frames. Frame n holds n in its left word
// and ~n in its right. Its rate is measured from the deliveries as the live sources do.
class DriftingCapture : public SignalSource {
  public:
    static constexpr size_t PeriodFrames = 441;

    DriftingCapture(const Time& clock, int rate, int ppm, size_t periodFrames = PeriodFrames,
                    Time lateness = 3 * Millisecond)
        : clock_(clock), rate_(rate), deviceRate_(rate * (1 + ppm / 1e6)),
          capacity_(static_cast<size_t>(rate) / 2), periodFrames_(periodFrames),
          lateness_(lateness), fit_(rate) {}
    // Nothing is delivered from `at` on for `length`; then what was held comes at once.
    void stall(Time at, Time length) {
        stallAt_ = at;
        stallEnd_ = at + length;
    }
    int rate() const override { return rate_; }
    bool live() const override { return true; }
    size_t available() override {
        deliver();
        return held_;
    }
    uint64_t lostFrames() const override { return lost_; }
    double deliveryRate() const override { return fit_.rate(); }
    size_t read(int16_t* out, size_t frames) override {
        deliver();
        const size_t n = std::min(frames, held_);
        for (size_t i = 0; i < n; ++i, ++taken_) {
            out[2 * i] = static_cast<int16_t>(taken_);
            out[2 * i + 1] = static_cast<int16_t>(~taken_);
        }
        held_ -= n;
        return n;
    }
    uint64_t delivered() const { return delivered_; }

  private:
    void deliver() {
        while (true) {
            const double due = static_cast<double>(periods_ + 1) * periodFrames_ / deviceRate_;
            Time at = static_cast<Time>(due * 1e9) + late_;
            if (at >= stallAt_ && at < stallEnd_)
                at = stallEnd_;
            if (at > clock_)
                return;
            ++periods_;
            late_ = std::uniform_int_distribution<Time>(0, lateness_)(random_);
            delivered_ += periodFrames_;
            held_ += periodFrames_;
            fit_.note(static_cast<double>(at) / 1e9, static_cast<double>(delivered_));
            if (held_ > capacity_) { // an overrun: the oldest frames are gone
                lost_ += held_ - capacity_;
                taken_ += held_ - capacity_;
                held_ = capacity_;
            }
        }
    }

    const Time& clock_;
    int rate_;
    double deviceRate_;
    size_t capacity_;
    size_t periodFrames_;
    Time lateness_;
    DeliveryRate fit_;
    std::mt19937 random_{17};
    uint64_t periods_ = 0;
    Time late_ = 0;
    uint64_t delivered_ = 0;
    size_t held_ = 0;
    uint64_t taken_ = 0;
    uint64_t lost_ = 0;
    Time stallAt_ = Never;
    Time stallEnd_ = Never;
};

// A word clock retimed and restarted at random: every word's arrival agrees with the count of
// words before any time.
TEST(LiveInputTest, ARetimedWordClockCountsItsWords) {
    std::mt19937 random(5);
    WordClock clock(44100, 0);
    clock.step();
    for (int i = 0; i < 20000; ++i) {
        const int action = std::uniform_int_distribution<int>(0, 99)(random);
        if (action == 0) {
            clock.retime(
                std::uniform_int_distribution<int64_t>(86'000'000'000, 90'000'000'000)(random));
        } else if (action == 1) {
            clock.restartAt(clock.time() + std::uniform_int_distribution<Time>(0, Second)(random));
        } else {
            const Time previous = clock.time();
            clock.advance(std::uniform_int_distribution<uint64_t>(1, 3)(random));
            ASSERT_GT(clock.time(), previous);
        }
        // The word at time() is word index(): index() - 1 came before it, index() by then.
        ASSERT_EQ(clock.wordsBefore(clock.time()), clock.index() - 1) << i;
        ASSERT_EQ(clock.wordsBefore(clock.time() + 1), clock.index()) << i;
    }
}

TEST(LiveInputTest, TheCardFollowsADriftingDeviceForAnHour) {
    constexpr int Rate = 44100;
    for (int ppm : {500, -500, 0}) {
        SCOPED_TRACE(ppm);
        Time clock = 0;
        auto capture = std::make_unique<DriftingCapture>(clock, Rate, ppm);
        DriftingCapture& device = *capture;
        IrqLine irq;
        ReceiverCard card(std::move(capture), 0, false, {}, CardBase, irq, true);

        // The program: drains the card every 5 ms and checks that the words come in order.
        uint64_t frame = 0, wrong = 0, frameAtHalf = 0;
        bool left = true;
        double leastLead = 1e9, mostLead = -1e9;
        constexpr Time Step = 5 * Millisecond;
        for (clock = 0; clock <= 3600 * Second; clock += Step) {
            card.advanceTo(clock);
            while (card.read(CardBase + ReceiverCard::Status, Width::Byte) &
                   ReceiverCard::WordWaiting) {
                const auto word =
                    static_cast<int16_t>(card.read(CardBase + ReceiverCard::Data, Width::Word));
                const auto want = static_cast<int16_t>(left ? frame : ~frame);
                wrong += word != want;
                frame += !left;
                left = !left;
            }
            // What the device delivered ahead of the card, in seconds.
            const double lead = (static_cast<double>(device.delivered()) - frame) / Rate;
            if (clock == 1800 * Second)
                frameAtHalf = frame;
            if (clock > 300 * Second) { // once the loop has settled
                leastLead = std::min(leastLead, lead);
                mostLead = std::max(mostLead, lead);
            }
        }
        // The first word comes StartDelay after the poll that found the first period.
        const auto firstPeriod =
            static_cast<Time>(DriftingCapture::PeriodFrames / (Rate * (1 + ppm / 1e6)) * 1e9);
        const Time firstPoll = (firstPeriod + Step - 1) / Step * Step;
        EXPECT_EQ(card.firstWordTime(), firstPoll + ReceiverCard::StartDelay);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(device.lostFrames(), 0u);
        EXPECT_EQ(card.sourceLostWords(), 0u);
        EXPECT_EQ(card.overflowCount(), 0u);
        EXPECT_EQ(card.lateTime(), 0);
        // Every word the device delivered reached the card, but for those in hand.
        EXPECT_GT(frame, device.delivered() - Rate / 5);
        // The card runs at the device's rate, measured to a ppm, and the words in hand stay
        // where they were.
        EXPECT_NEAR(card.frameRate() / (Rate * (1 + ppm / 1e6)), 1.0, 1e-6);
        const double lastHalf = (static_cast<double>(frame) - frameAtHalf) / 1800;
        EXPECT_NEAR(lastHalf / (Rate * (1 + ppm / 1e6)), 1.0, 1e-6);
        // (a period of 10 ms, the device's lateness and the loop's own movement).
        EXPECT_GT(leastLead, 0.0);
        EXPECT_LT(mostLead - leastLead, 0.02);
    }
}

// The device's rate from its deliveries, however they are grouped: periods of 10 ms each a
// little late (a server's wake-ups), a server's quanta of 1024 frames, quanta handed over
// two at a time, small periods, positions read ahead of the device now and then, and a
// grouping that changes for good, from devices 2000 ppm fast or slow. Half a second gives
// the rate within a few hundred ppm, a second better, and a restart keeps the rate until the
// new line has one.
TEST(LiveInputTest, TheDeviceRateComesFromItsFirstDeliveries) {
    constexpr int Rate = 44100;
    struct Case {
        const char* what;
        double period; // frames
        int group;     // periods handed over at once
        double lateSeconds;
        int aheadEvery = 0; // now and then a position read 110 frames ahead of the device
        double stepAt = 0;  // from then on the grouping gives every position 110 frames later
    };
    const Case cases[] = {{"10 ms periods", 441, 1, 0.001},
                          {"quanta", 1024, 1, 0.0005},
                          {"quanta two at a time", 1024, 2, 0.001},
                          {"small periods", 64, 1, 0.002},
                          {"a position read ahead", 441, 1, 0.0005, 27},
                          {"the grouping changes", 441, 1, 0.0005, 0, 0.4}};
    for (const Case& c : cases) {
        for (int ppm : {2000, -2000, 0}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ppm) + " ppm");
            std::mt19937 random(11);
            const double deviceRate = Rate * (1 + ppm / 1e6);
            DeliveryRate fit(Rate);
            EXPECT_EQ(fit.rate(), 0);
            double atHalf = 0;
            double seconds = 0;
            for (uint64_t period = 1; seconds < 1.0; ++period) {
                if (period % c.group != 0)
                    continue;
                seconds = static_cast<double>(period) * c.period / deviceRate +
                          std::uniform_real_distribution<double>(0, c.lateSeconds)(random);
                const bool ahead = c.aheadEvery > 0 && period % c.aheadEvery == 0;
                const bool stepped = c.stepAt > 0 && seconds > c.stepAt;
                fit.note(seconds, static_cast<double>(period) * c.period + (ahead ? 110 : 0) -
                                      (stepped ? 110 : 0));
                if (atHalf == 0 && seconds > 0.5)
                    atHalf = fit.rate();
            }
            EXPECT_NEAR(atHalf / deviceRate - 1, 0, 300e-6);
            EXPECT_NEAR(fit.rate() / deviceRate - 1, 0, 150e-6);
            const double before = fit.rate();
            fit.restart();
            EXPECT_EQ(fit.rate(), before);
            fit.note(2, 0);
            EXPECT_EQ(fit.rate(), before);
        }
    }
}

// A card started on a device 2000 ppm off the host's clock counts the device's rate in its
// first second, as RATEPROB does (the words between two BIOS ticks), whether the device
// hands over periods or quanta; the words never wait for the device meanwhile. The start
// waits, as the host's does, until the device's rate is known; the card starts from the
// latest of what came meanwhile.
TEST(LiveInputTest, TheCardRunsAtTheDeviceRateFromItsFirstSecond) {
    constexpr int Rate = 48000;
    for (size_t period : {size_t{480}, size_t{1024}}) {
        for (int ppm : {2000, -2000}) {
            SCOPED_TRACE(std::to_string(period) + " frames at " + std::to_string(ppm) + " ppm");
            Time device = 0; // the device's time: the card's, and the wait before it
            auto capture =
                std::make_unique<DriftingCapture>(device, Rate, ppm, period, Millisecond / 2);
            DriftingCapture& source = *capture;
            while (source.deliveryRate() == 0 && device < Second) {
                device += Millisecond;
                (void)source.available();
            }
            const Time wait = device;
            const uint64_t beforeStart = source.delivered();
            EXPECT_LT(wait, 450 * Millisecond);
            IrqLine irq;
            ReceiverCard card(std::move(capture), 0, false, {}, CardBase, irq, true);
            constexpr Time From = 55 * Millisecond, To = From + 1100 * Millisecond;
            uint64_t words = 0;
            int first = -1; // the first frame the program reads
            for (Time clock = 0; clock <= To; clock += Millisecond) {
                device = wait + clock;
                card.advanceTo(clock);
                while (card.read(CardBase + ReceiverCard::Status, Width::Byte) &
                       ReceiverCard::WordWaiting) {
                    const auto word =
                        static_cast<int16_t>(card.read(CardBase + ReceiverCard::Data, Width::Word));
                    if (first < 0)
                        first = word;
                    words += clock > From;
                }
            }
            const double rate = static_cast<double>(words) / 2 / 1.1;
            EXPECT_NEAR(rate / (Rate * (1 + ppm / 1e6)) - 1, 0, 500e-6) << rate;
            EXPECT_NEAR(card.frameRate() / (Rate * (1 + ppm / 1e6)) - 1, 0, 100e-6);
            EXPECT_EQ(card.lateTime(), 0);
            EXPECT_EQ(card.overflowCount(), 0u);
            // What came during the wait was left but for the start's cushion.
            EXPECT_LE(first, static_cast<int>(beforeStart));
            EXPECT_GE(first,
                      static_cast<int>(beforeStart) - Rate * ReceiverCard::StartCushion / Second);
        }
    }
}

// A device that stops delivering for longer than the card has in hand: the words wait and go
// on at their rate, none lost, none dropped into a full FIFO, and the wait is counted.
TEST(LiveInputTest, ALateDeviceHoldsTheWordsUp) {
    constexpr int Rate = 48000;
    Time clock = 0;
    auto capture = std::make_unique<DriftingCapture>(clock, Rate, 0);
    DriftingCapture& device = *capture;
    device.stall(10 * Second, 400 * Millisecond);
    IrqLine irq;
    ReceiverCard card(std::move(capture), 0, false, {}, CardBase, irq, true);
    uint64_t frame = 0, wrong = 0;
    bool left = true;
    for (clock = 0; clock <= 20 * Second; clock += Millisecond) {
        card.advanceTo(clock);
        // A program that takes at most 1024 words a millisecond, as an interrupt handler
        // would: a burst of late words would overflow the FIFO.
        for (int n = 0; n < 1024 && (card.read(CardBase + ReceiverCard::Status, Width::Byte) &
                                     ReceiverCard::WordWaiting);
             ++n) {
            const auto word =
                static_cast<int16_t>(card.read(CardBase + ReceiverCard::Data, Width::Word));
            wrong += word != static_cast<int16_t>(left ? frame : ~frame);
            frame += !left;
            left = !left;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(card.overflowCount(), 0u);
    EXPECT_EQ(device.lostFrames(), 0u);
    // The stall less what the card had in hand, to a poll.
    EXPECT_GT(card.lateTime(), 250 * Millisecond);
    EXPECT_LT(card.lateTime(), 400 * Millisecond);
    EXPECT_GT(frame, 19 * Rate);
}

// The delivery of a device against its timeline, as the capture thread notes it: periods of
// 441 frames at the device's clock, each noted a little late, over an hour. While the client
// is stopped nothing is noted; at its resume the device gives at once what it held (at most
// `holdSeconds`) and drops the rest. Only what was dropped is lost; the device's drift, its
// lateness, a held stop, a late device and the end right after a drop are no cause of error.
TEST(LiveInputTest, ADeviceThatDropsFramesFallsBehindItsTimeline) {
    constexpr int Rate = 44100;
    constexpr double Period = 441;
    struct Case {
        const char* what;
        int ppm;
        double stopAt, stopSeconds, holdSeconds;
        double endAt; // seconds
        double lostSeconds;
    };
    const Case cases[] = {
        {"steady", 0, -1, 0, 0, 3600, 0},
        {"fast device", 500, -1, 0, 0, 3600, 0},
        {"slow device", -500, -1, 0, 0, 3600, 0},
        {"stop held whole", 500, 1800, 3, 4, 3600, 0},
        {"late device", -500, 100, 1, 10, 3600, 0},
        {"stop beyond what is held", -500, 1800, 4, 1.5, 3600, 2.5},
        {"two stops", 500, 600, 2, 0.5, 3600, 3},
        {"the end right after", 0, 10, 4, 1, 14.0001, 3},
        {"soon after the start", 0, 0.6, 2, 0.5, 60, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(3);
        DeliveryTimeline timeline(Rate);
        const double deviceRate = Rate * (1 + c.ppm / 1e6);
        uint64_t dropped = 0;
        bool secondStop = std::string(c.what) == "two stops";
        double stopAt = c.stopAt;
        for (uint64_t period = 1;; ++period) {
            const double due = static_cast<double>(period) * Period / deviceRate;
            double at = due + std::uniform_real_distribution<double>(0, 0.003)(random);
            if (stopAt >= 0 && at >= stopAt && at < stopAt + c.stopSeconds) {
                // Periods that came while stopped; the oldest beyond what it holds are gone.
                const auto during =
                    static_cast<uint64_t>((stopAt + c.stopSeconds - stopAt) * deviceRate);
                dropped += static_cast<uint64_t>(
                    std::max(0.0, static_cast<double>(during) - c.holdSeconds * deviceRate));
                at = stopAt + c.stopSeconds;
                while (static_cast<double>(period + 1) * Period / deviceRate < at)
                    ++period;
                stopAt = secondStop ? stopAt + 1200 : -1;
                secondStop = false;
            }
            if (at > c.endAt)
                break;
            timeline.note(at, static_cast<uint64_t>(period * Period) - dropped);
        }
        const double lost = static_cast<double>(timeline.lost()) / Rate;
        EXPECT_NEAR(lost, c.lostSeconds, 0.02);
        EXPECT_NEAR(lost, static_cast<double>(dropped) / Rate, 0.02);
    }
}

// stop=SECONDS on a live input: the words up to then, none after, and the stream ends.
TEST(LiveInputTest, AStopEndsTheLiveStream) {
    constexpr int Rate = 44100;
    for (double stop : {1.5, 0.01}) {
        SCOPED_TRACE(stop);
        Time clock = 0;
        IrqLine irq;
        // A device on time, so that its rate is the nominal one exactly.
        ReceiverCard card(
            std::make_unique<DriftingCapture>(clock, Rate, 0, DriftingCapture::PeriodFrames, 0), 0,
            false, stop, CardBase, irq, true);
        uint64_t words = 0;
        for (clock = 0; clock <= 3 * Second; clock += Millisecond) {
            card.advanceTo(clock);
            while (card.read(CardBase + ReceiverCard::Status, Width::Byte) &
                   ReceiverCard::WordWaiting) {
                (void)card.read(CardBase + ReceiverCard::Data, Width::Word);
                ++words;
            }
        }
        EXPECT_TRUE(card.streamEnded());
        EXPECT_EQ(card.wordsArrived(), words);
        if (stop < 0.02) { // before the first frames and the start delay: no word at all
            EXPECT_EQ(words, 0u);
            EXPECT_EQ(card.firstWordTime(), Never);
        } else {
            const double first = static_cast<double>(card.firstWordTime()) / 1e9;
            EXPECT_NEAR(static_cast<double>(words), (stop - first) * 2 * Rate, 2.0);
        }
    }
}

} // namespace
} // namespace pcsim
