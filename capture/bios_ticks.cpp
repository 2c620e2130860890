/*
 * Unsigned subtraction, corrected at midnight: 0x00AE to 1 gives 3 ticks.
 */
#include "capture/bios_ticks.h"

uint16_t TicksBetween(uint16_t last, uint16_t now) {
    uint16_t step = static_cast<uint16_t>(now - last);
    if (step >= 0x8000)
        step = static_cast<uint16_t>(LastTickOfDay - last + 1 + now);
    return step;
}
