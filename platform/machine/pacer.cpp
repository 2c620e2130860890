#include "platform/machine/pacer.h"

#include <algorithm>
#include <poll.h>
#include <sys/prctl.h>

namespace pcsim {

Pacer::Pacer(bool realtime) : realtime_(realtime) {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    defaultSlack_ = slack > 0 ? slack : -1; // -1: the slack is left alone
}

Time Pacer::wallNow(Time now) const {
    Time wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start_)
                    .count();
    if (resumeFlag_ && *resumeFlag_ != 0) { // back from a stop: let most of it go
        *resumeFlag_ = 0;
        const Time over = wall - now - StopCatchUp;
        if (realtime_ && over > 0) {
            worstLag_ = std::max(worstLag_, wall - now);
            start_ += std::chrono::nanoseconds(over);
            letGo_ += over;
            wall -= over;
        }
    }
    return wall;
}

bool Pacer::sleepFor(Time duration, Time slack, int descriptor, bool& hungUp) {
    if (duration <= 0)
        return false;
    ++sleeps_;
    // The slack is the thread's own: it is given back at once, so that no other sleep of this
    // thread, and no thread it starts, inherits it.
    const bool slackSet = defaultSlack_ > 0 && slack > defaultSlack_ &&
                          prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0) == 0;
    const timespec timeout{static_cast<time_t>(duration / Second),
                           static_cast<long>(duration % Second)};
    pollfd terminal{descriptor, POLLIN, 0};
    const int ready = ppoll(&terminal, 1, &timeout, nullptr);
    if (slackSet)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(defaultSlack_), 0, 0, 0);
    if (terminal.revents & (POLLHUP | POLLERR | POLLNVAL))
        hungUp = true;
    return ready != 0;
}

} // namespace pcsim
