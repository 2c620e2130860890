#include "platform/host/live_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace pcsim {

namespace {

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
        windowSeconds_ = seconds;
        windowLead_ = 0;
        return;
    }
    const double x = seconds - origin_;
    const double lead = frames - base_ - x * nominal_;
    if (seconds >= windowEnd_) {
        fit(windowSeconds_, windowLead_);
        windowEnd_ = std::max(windowEnd_ + WindowSeconds, seconds);
        windowSeconds_ = x;
        windowLead_ = lead;
    } else if (lead >= windowLead_) {
        windowSeconds_ = x;
        windowLead_ = lead;
    }
}

// One window's high into the sums: the means and the moments about them (Welford's update),
// the older highs weighted down.
void DeliveryRate::fit(double x, double lead) {
    if (!fitted_) {
        fitted_ = true;
        first_ = last_ = x;
        weight_ = 1;
        meanSeconds_ = x;
        meanLead_ = lead;
        varSeconds_ = coLead_ = 0;
        return;
    }
    const double decay = std::exp(-(x - last_) / HorizonSeconds);
    last_ = x;
    weight_ = weight_ * decay + 1;
    varSeconds_ *= decay;
    coLead_ *= decay;
    const double dx = x - meanSeconds_;
    meanSeconds_ += dx / weight_;
    meanLead_ += (lead - meanLead_) / weight_;
    varSeconds_ += dx * (x - meanSeconds_);
    coLead_ += dx * (lead - meanLead_);
}

void DeliveryRate::restart() {
    const double rate = this->rate();
    *this = DeliveryRate(nominal_);
    held_ = rate;
}

double DeliveryRate::rate() const {
    if (!fitted_ || last_ - first_ < MinSpanSeconds || !(varSeconds_ > 0))
        return held_;
    return nominal_ + coLead_ / varSeconds_;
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
    return ready_.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
        return delivered_ || finished_;
    }) && delivered_;
}

size_t LiveCapture::read(int16_t* out, size_t frames) {
    size_t given = 0;
    std::unique_lock lock(mutex_);
    while (given < frames) {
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
    timeline_.note(seconds, given);
    fit_.note(seconds, static_cast<double>(given));
    lastData_ = when;
    const size_t room = (ring_.size() - count_) / 2;
    if (frames > room) {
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
    closer.detach();
    return false;
}

} // namespace pcsim
