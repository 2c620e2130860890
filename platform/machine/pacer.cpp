#include "platform/machine/pacer.h"

#include <algorithm>
#include <poll.h>

namespace pcsim {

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
    return ready != 0;
}

} // namespace pcsim
