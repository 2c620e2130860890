#include "platform/machine/bios_timer.h"

#include <cstdio>

namespace pcsim {

void BiosTimer::advanceTo(Time now) {
    while (nextTick_ <= now) {
        ++ticks_;
        irq0_.pulse();
        nextTick_ = tickTime(ticks_ + 1);
    }
    setNextEvent(nextTick_);
}

std::string BiosTimer::dump() const {
    char text[64];
    std::snprintf(text, sizeof text, "timer: %lld pulses, next at %lld ns",
                  static_cast<long long>(ticks_), static_cast<long long>(nextTick_));
    return text;
}

} // namespace pcsim
