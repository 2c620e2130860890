// What the live capture sources (ALSA, the sound server's own client) share: a thread of the
// source's hands the device's frames over with the time they came, and the card takes them
// from a ring of two seconds. The deliveries give the device's rate against the monotonic
// clock, and they are followed against the device's timeline for frames dropped unseen.
#pragma once

#include "signal_sources.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pcsim {

// The rate a device delivers at, against the monotonic clock. A delivery comes late by the
// server's or the driver's grouping and wake-ups, never early: the highest lead over the
// nominal rate within each short window is near where the device really was. The line that
// runs above those highs and nearest to them on the whole (the upper hull's edge over their
// mean time) gives the rate: its error shrinks with the number of highs, not with its root as
// a least-squares line's would, so the first half second already gives the device's own
// rate. A sound server's grouping can change at any time, moving all the highs from then on
// by a step (a fragment's worth), for good or back and forth: a high goes with the latest of
// the last LookBackHighs highs it is within StepSeconds of, or starts a run of its own; each
// run gets its own line, and the rate is their slopes weighted by each
// run's span squared (a single odd high is a run that weighs nothing). Highs older than
// HorizonSeconds are dropped, so that an hour later the rate still follows a clock that
// wanders. The first window, with the device's start in it, is left out; a delivery must not
// be stamped before its frames were counted. No rate until the runs span MinSpanSeconds.
class DeliveryRate {
  public:
    static constexpr double WindowSeconds = 0.05;
    static constexpr double HorizonSeconds = 120;
    static constexpr double MinSpanSeconds = 0.2;
    static constexpr double StepSeconds = 0.0015;
    static constexpr size_t LookBackHighs = 8;
    static constexpr size_t RefitHighs = 10;
    static constexpr size_t RefitAfterHighs = 100;

    explicit DeliveryRate(int nominal) : nominal_(nominal) {}
    // By `seconds` the device has given `frames` in all.
    void note(double seconds, double frames);
    // The device started again (after an overrun): a new line, the old rate until it has one.
    void restart();
    // Frames per second, or 0 while not known.
    double rate() const;

  private:
    struct High {
        double seconds, lead;
        uint64_t run;
    };
    void add(High high);
    static double HullSlope(const std::vector<High>& highs);

    int nominal_;
    double held_ = 0; // the rate before the last restart
    bool started_ = false;
    double origin_ = 0, base_ = 0; // the first delivery: seconds, frames
    double windowEnd_ = 0;
    bool windowed_ = false; // a window has ended
    High window_{};         // the current window's high
    std::deque<High> highs_;
    uint64_t nextRun_ = 0;
    mutable bool stale_ = false;
    mutable size_t sinceFit_ = 0; // highs added since the line was last drawn
    mutable double rate_ = 0;
};

class LiveCapture : public SignalSource {
  public:
    // `what` names the source in messages ("alsa source \"hw:1,0\"").
    LiveCapture(std::string what, int rate);

    int rate() const override { return rate_; }
    bool live() const override { return true; }
    size_t available() override;
    bool ended() override;
    uint64_t lostFrames() const override;
    std::string lossCause() const override;
    std::string failure() const override;
    size_t read(int16_t* out, size_t frames) override;
    bool waitForData(double seconds) override;
    double deliveryRate() const override;

  protected:
    using Clock = std::chrono::steady_clock;
    // A read that gets nothing for this long ends the stream (a device that never delivers,
    // as a cable that is not there).
    static constexpr auto NoDataLimit = std::chrono::seconds(5);
    // Nothing came for this long before the close: the device stopped answering.
    static constexpr double SilentSeconds = 1;
    static constexpr double CloseSeconds = 1; // the most a close is waited for

    const std::string& what() const { return what_; }
    // The thread's side. `frames` came; by then the device had given `given` frames since
    // its last start (what it still holds included).
    void store(const int16_t* samples, size_t frames, Clock::time_point when, uint64_t given);
    // The device overran: `frames` are gone, and it starts again from 0 given.
    void overran(uint64_t frames);
    // The server left `frames` out of the stream (a hole it tells of).
    void dropped(uint64_t frames);
    // Nothing more comes; `failure` is why, when the capture failed.
    void finish(const std::string& failure);
    // The note for the end when the device stopped answering (nothing came for a while, or
    // its close did not return within CloseSeconds); empty otherwise.
    std::string silenceNote(bool closeReturned) const;

  private:
    const std::string what_;
    const int rate_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<int16_t> ring_; // words; count_ of them from head_ on
    size_t head_ = 0;
    size_t count_ = 0;
    bool finished_ = false;
    bool delivered_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastData_ = start_;
    std::string failure_;
    // Frames lost: the device overran, the server dropped them (before the timeline's last
    // restart), or they found the ring full.
    uint64_t overran_ = 0, dropped_ = 0, full_ = 0;
    DeliveryTimeline timeline_;
    DeliveryRate fit_;
};

// Runs `close` on a thread of its own and waits up to `seconds` for it: true when it returned.
// One that does not (a sound server that stopped answering) is left to itself.
bool CloseWithin(std::function<void()> close, double seconds);

} // namespace pcsim
