/*
 * Takes frames from a capture thread into a ring, hands them to a blocking reader, and works out
 * the device's real rate from when the frames came. store() passes each delivery's time and
 * running total to the timeline and the rate fit, then fills the ring and wakes waiters; read()
 * empties it in order. One mutex guards the ring, the loss counters and both followers, and one
 * condition variable signals new frames and the end. An overrun restarts the followers because the
 * device's total starts again from 0. CloseWithin stands apart: it bounds the wait for a close
 * that may hang.
 */
#include "live_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace pcsim {

namespace {

// At 48000 Hz the ring holds 2 * 48000 * 2 = 192000 words, or 96000 frames. lossCause() spells out
// "2 s" in its text, so the two must change together.
constexpr int RingSeconds = 2;

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// ---------------------------------------------------------------- the rate

void DeliveryRate::note(double seconds, double frames) {
    if (!started_) {
        started_ = true;
        origin_ = seconds;
        base_ = frames;
        windowEnd_ = seconds + WindowSeconds;
        window_ = {0, 0, 0};
        return;
    }
    // The lead is how many frames the device is ahead of the nominal rate. At a nominal 48000,
    // 48010 frames in the first second give a lead of 10. A constant lateness shifts all leads
    // alike and leaves the slope, which is what counts, unchanged.
    const High high{seconds - origin_, frames - base_ - (seconds - origin_) * nominal_, 0};
    if (seconds >= windowEnd_) {
        if (windowed_) // the first window, with the device's start in it, is left out
            add(window_);
        windowed_ = true;
        // After a gap longer than a window the end moves up to now, so the empty windows in
        // between are not closed one by one: with the end at 0.10, a delivery at 0.30 sets it to
        // 0.30, not 0.15.
        windowEnd_ = std::max(windowEnd_ + WindowSeconds, seconds);
        window_ = high;
    } else if (high.lead >= window_.lead) {
        window_ = high;
    }
}

void DeliveryRate::add(High high) {
    high.run = 0;
    if (!highs_.empty()) {
        // The drift expected between two highs comes from the fitted rate, else from the one held
        // over a restart, else it is taken as none. At 48000 the tolerance around it is 0.0015 *
        // 48000 = 72 frames.
        const double slope = rate_ > 0 ? rate_ - nominal_ : held_ > 0 ? held_ - nominal_ : 0;
        auto near = [&](const High& before) {
            return std::abs(high.lead - before.lead - slope * (high.seconds - before.seconds)) <=
                   StepSeconds * nominal_;
        };
        // The latest of the last few highs it is near (those after it were odd ones out, or a
        // grouping that came and went), or a run of its own.
        high.run = nextRun_;
        const size_t back = std::min(highs_.size(), LookBackHighs);
        for (size_t i = 1; i <= back; ++i) {
            const High& before = highs_[highs_.size() - i];
            if (near(before)) {
                high.run = before.run;
                break;
            }
        }
        // Earlier runs have lower numbers, so equality means that no near high was found and the
        // number is now used up.
        if (high.run == nextRun_)
            ++nextRun_;
    } else {
        high.run = nextRun_++;
    }
    highs_.push_back(high);
    while (highs_.back().seconds - highs_.front().seconds > HorizonSeconds)
        highs_.pop_front();
    stale_ = true;
    ++sinceFit_;
}

void DeliveryRate::restart() {
    // Must be read before the assignment below, which wipes the highs and the fitted rate.
    const double rate = this->rate();
    *this = DeliveryRate(nominal_);
    held_ = rate;
}

// The slope of the upper hull's edge over the mean time of `highs` (in time order).
double DeliveryRate::HullSlope(const std::vector<High>& highs) {
    double mean = 0;
    const auto n = static_cast<double>(highs.size());
    std::vector<High> hull;
    for (const High& p : highs) {
        mean += p.seconds / n;
        while (hull.size() >= 2) {
            const High& a = hull[hull.size() - 2];
            const High& b = hull.back();
            // Not negative when b lies on or under the line from a to p, so b is no corner of the
            // upper hull. With a (0, 0), b (1, 1) and p (2, 4) it is 1*4 - 1*2 = 2, and b goes;
            // with p (2, 1) it is -1, and b stays.
            const double cross = (b.seconds - a.seconds) * (p.lead - a.lead) -
                                 (b.lead - a.lead) * (p.seconds - a.seconds);
            if (cross < 0)
                break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    // The first and last highs stay on the hull, so a run with a span above 0, the kind rate()
    // passes in, has at least one edge here.
    size_t edge = 1;
    while (edge + 1 < hull.size() && hull[edge].seconds < mean)
        ++edge;
    const High& a = hull[edge - 1];
    const High& b = hull[edge];
    return (b.lead - a.lead) / (b.seconds - a.seconds);
}

// Fits on demand and caches the result in mutable fields, so even this const call writes:
// LiveCapture calls it with its mutex held.
double DeliveryRate::rate() const {
    // Past the first seconds the lines are drawn again every RefitHighs highs: they move
    // slowly then.
    if (!stale_ || (highs_.size() > RefitAfterHighs && sinceFit_ < RefitHighs))
        return rate_ > 0 ? rate_ : held_;
    stale_ = false;
    sinceFit_ = 0;
    // The runs, each in time order.
    std::vector<High> sorted(highs_.begin(), highs_.end());
    // Runs can interleave when the grouping goes back and forth. The stable sort gathers each one
    // and keeps its highs in time order, which HullSlope needs.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const High& a, const High& b) { return a.run < b.run; });
    double spans = 0, weights = 0, sum = 0;
    std::vector<High> run;
    for (size_t i = 0; i < sorted.size(); ++i) {
        run.push_back(sorted[i]);
        if (i + 1 < sorted.size() && sorted[i + 1].run == sorted[i].run)
            continue;
        const double span = run.back().seconds - run.front().seconds;
        if (span > 0) {
            spans += span;
            weights += span * span;
            sum += span * span * HullSlope(run);
        }
        run.clear();
    }
    // Runs of 3 s with slope 2 and 1 s with slope 6 give (9*2 + 1*6) / 10 = 2.4 frames per second
    // over nominal. Enough span also means that the weights are not 0.
    if (spans >= MinSpanSeconds)
        rate_ = nominal_ + sum / weights;
    return rate_ > 0 ? rate_ : held_;
}

// ---------------------------------------------------------------- the ring

LiveCapture::LiveCapture(std::string what, int rate)
    : what_(std::move(what)), rate_(rate), ring_(2 * static_cast<size_t>(rate) * RingSeconds),
      timeline_(rate), fit_(rate) {}

size_t LiveCapture::available() {
    std::lock_guard lock(mutex_);
    return count_ / 2;
}

bool LiveCapture::ended() {
    std::lock_guard lock(mutex_);
    return finished_;
}

uint64_t LiveCapture::lostFrames() const {
    std::lock_guard lock(mutex_);
    return overran_ + dropped_ + full_ + timeline_.lost();
}

std::string LiveCapture::lossCause() const {
    std::lock_guard lock(mutex_);
    const uint64_t dropped = dropped_ + timeline_.lost();
    const std::pair<uint64_t, const char*> causes[] = {{overran_, "the capture device overran"},
                                                       {dropped, "the sound server dropped them"},
                                                       {full_, "the capture ring (2 s) was full"}};
    const int many = (overran_ > 0) + (dropped > 0) + (full_ > 0);
    std::string text;
    for (const auto& [frames, why] : causes) {
        if (frames == 0)
            continue;
        text += text.empty() ? "" : ", ";
        text += why;
        // The figures are words, two to a frame, and appear only when causes must be told apart:
        // 100 frames overrun and 50 finding the ring full read as 200 and 100.
        if (many > 1)
            text += " (" + std::to_string(2 * frames) + ")";
    }
    return text.empty() ? "the sound server dropped them" : text; // a burst came late
}

std::string LiveCapture::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

double LiveCapture::deliveryRate() const {
    std::lock_guard lock(mutex_);
    return fit_.rate();
}

bool LiveCapture::waitForData(double seconds) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::duration<double>(seconds),
                    [this] { return (delivered_ && fit_.rate() > 0) || finished_; });
    // True once frames have come, even if the time ran out before the rate was known.
    return delivered_;
}

size_t LiveCapture::read(int16_t* out, size_t frames) {
    size_t given = 0;
    std::unique_lock lock(mutex_);
    while (given < frames) {
        // The end is looked at only when the ring is empty, so frames stored before finish() are
        // still handed out. A short count therefore means the stream has ended.
        if (count_ == 0) {
            if (finished_)
                break;
            if (!ready_.wait_for(lock, NoDataLimit, [this] { return count_ > 0 || finished_; })) {
                failure_ = what_ + ": no data for 5 s";
                finished_ = true;
                break;
            }
            continue;
        }
        // Copies up to the ring's physical end at most; the next pass takes the rest from its
        // start.
        const size_t n = std::min({2 * (frames - given), count_, ring_.size() - head_});
        std::copy_n(ring_.data() + head_, n, out + 2 * given);
        head_ = (head_ + n) % ring_.size();
        count_ -= n;
        given += n / 2;
    }
    return given;
}

void LiveCapture::store(const int16_t* samples, size_t frames, Clock::time_point when,
                        uint64_t given) {
    std::lock_guard lock(mutex_);
    const double seconds = SecondsBetween(start_, when);
    // Both followers get the device's full total before any frames are cut below, so a full ring
    // does not look like a slow device or a server's loss.
    timeline_.note(seconds, given);
    fit_.note(seconds, static_cast<double>(given));
    lastData_ = when;
    const size_t room = (ring_.size() - count_) / 2;
    if (frames > room) {
        // The newest frames are the ones lost: with room for 100, a delivery of 480 adds 380 here.
        full_ += frames - room; // nobody took the frames in time
        frames = room;
    }
    for (size_t i = 0; i < 2 * frames; ++i)
        ring_[(head_ + count_ + i) % ring_.size()] = samples[i];
    count_ += 2 * frames;
    if (frames > 0) {
        delivered_ = true;
        ready_.notify_all();
    }
}

void LiveCapture::overran(uint64_t frames) {
    std::lock_guard lock(mutex_);
    overran_ += frames;
    // The timeline's own loss is saved before its restart, so that lostFrames() keeps counting it.
    dropped_ += timeline_.lost();
    timeline_.restart();
    fit_.restart();
    lastData_ = Clock::now();
}

void LiveCapture::dropped(uint64_t frames) {
    std::lock_guard lock(mutex_);
    dropped_ += frames;
}

void LiveCapture::finish(const std::string& failure) {
    std::lock_guard lock(mutex_);
    // The first reason given stays, so a later finish() at the close does not replace it.
    if (failure_.empty())
        failure_ = failure;
    finished_ = true;
    ready_.notify_all();
}

std::string LiveCapture::silenceNote(bool closeReturned) const {
    std::lock_guard lock(mutex_);
    if (!failure_.empty())
        return {}; // the failure says it
    const double silent = SecondsBetween(lastData_, Clock::now());
    // A close that returned is worth a note only if frames once came and then stopped for
    // SilentSeconds; one that did not return is noted regardless.
    if (closeReturned && (silent < SilentSeconds || !delivered_))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", silent);
    return what_ + ": the device stopped answering (nothing came in the last " + text + ")" +
           (closeReturned ? "" : ", closed without waiting for it");
}

bool CloseWithin(std::function<void()> close, double seconds) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared, because the closer may still run after this function has returned. What `close`
    // captures must last as long.
    auto state = std::make_shared<Done>();
    std::thread closer([state, close = std::move(close)] {
        close();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (state->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return state->done; })) {
        lock.unlock();
        closer.join();
        return true;
    }
    // Destroying a thread that is still joinable would end the program.
    closer.detach();
    return false;
}

} // namespace pcsim
