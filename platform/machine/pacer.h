// The wall clock beside the virtual one: how far apart they are, the host sleeps that keep
// them together in realtime, and the catch-up after the program was stopped and continued.
#pragma once

#include "device.h"

#include <chrono>
#include <cstdint>

namespace pcsim {

class Pacer {
  public:
    // After a stop and continue the time the program stood still is raced through only up to
    // this much; the rest is let go.
    static constexpr Time StopCatchUp = 500 * Millisecond;

    explicit Pacer(bool realtime) : realtime_(realtime) {}
    bool realtime() const { return realtime_; }

    // Set by the host when the program was stopped and continued (SIGCONT).
    void setResumeFlag(volatile int* flag) { resumeFlag_ = flag; }
    // The wall clock since the start, on the virtual clock's scale; `now` is the virtual
    // clock's time, for the catch-up after a resume.
    Time wallNow(Time now) const;
    // Sleeps for `duration` of wall time; wakes early when `descriptor` (-1: none) turns
    // readable or a signal comes: then true. `hungUp` is set when the descriptor hung up.
    // Reads no clock.
    bool sleepFor(Time duration, int descriptor, bool& hungUp);
    // Sleeps until the wall clock reaches `wall` (on the virtual clock's scale), at once back
    // when it has; true when a signal woke it first. Reads no clock, watches no descriptor.
    bool sleepUntil(Time wall);
    // The program was continued after a stop, and wallNow() has not caught up with it yet.
    bool resumePending() const { return resumeFlag_ && *resumeFlag_ != 0; }
    // Notes the virtual clock's lead (+) or lag (-) at a pacing point.
    void noteLead(Time ahead) {
        worstLead_ = std::max(worstLead_, ahead);
        worstLag_ = std::max(worstLag_, -ahead);
    }

    Time worstLead() const { return worstLead_; }
    Time worstLag() const { return worstLag_; }
    // Wall time the run took, the time let go after stops included.
    Time wallTime(Time now) const { return wallNow(now) + stoppedTime_; }
    uint64_t sleeps() const { return sleeps_; }

  private:
    bool realtime_;
    mutable std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable Time stoppedTime_ = 0; // wall time the program stood stopped, not raced through
    Time worstLead_ = 0;
    mutable Time worstLag_ = 0;
    volatile int* resumeFlag_ = nullptr;
    uint64_t sleeps_ = 0;
};

} // namespace pcsim
