/*
 * Sends one IRQ 0 pulse for each tick that has come, moving the timer on after each.
 */
#include "bios_timer.h"

#include <cstdio>

namespace pcsim {

void BiosTimer::advanceTo(Time now) {
    while (tick_.due(now)) {
        irq0_.pulse();
        tick_.next();
    }
}

std::string BiosTimer::dump() const {
    char text[64];
    // With tick 1 still armed, 0 pulses were sent.
    std::snprintf(text, sizeof text, "timer: %lld pulses, next at %lld ns",
                  static_cast<long long>(tick_.tick() - 1), static_cast<long long>(tick_.when()));
    return text;
}

} // namespace pcsim
