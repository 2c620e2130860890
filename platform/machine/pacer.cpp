/*
 * Maps the host's steady clock onto the virtual time scale through start_, which wallNow() moves
 * forward after a stop and sleepUntil() uses to turn its deadline back into host time.
 */
#include "pacer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <time.h>

namespace pcsim {

Time Pacer::wallNow(Time now) const {
    Time wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start_)
                    .count();
    if (resumeFlag_ && *resumeFlag_ != 0) { // back from a stop: let most of it go
        *resumeFlag_ = 0;
        // Resuming with now at 10 s and the wall at 40 s gives over = 29.5 s: start_ moves by that
        // much and 10.5 s is returned.
        const Time over = wall - now - StopCatchUp;
        if (realtime_ && over > 0) {
            worstLag_ = std::max(worstLag_, wall - now);
            start_ += std::chrono::nanoseconds(over);
            stoppedTime_ += over;
            wall -= over;
        }
    }
    return wall;
}

bool Pacer::sleepFor(Time duration, int descriptor, bool& hungUp) {
    if (duration <= 0)
        return false;
    ++sleeps_;
    const timespec timeout{static_cast<time_t>(duration / Second),
                           static_cast<long>(duration % Second)};
    pollfd terminal{descriptor, POLLIN, 0};
    const int ready = ppoll(&terminal, 1, &timeout, nullptr);
    if (terminal.revents & (POLLHUP | POLLERR | POLLNVAL))
        hungUp = true;
    // ppoll gives 0 only on timeout; a ready descriptor and an interrupting signal (-1) both count
    // as woken early.
    return ready != 0;
}

bool Pacer::sleepUntil(Time wall) {
    ++sleeps_;
    const Time at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count() +
        wall;
    const timespec deadline{static_cast<time_t>(at / Second), static_cast<long>(at % Second)};
    // The steady clock is the monotonic one.
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR;
}

} // namespace pcsim
