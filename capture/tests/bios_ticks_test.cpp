/*
 * Checks TicksBetween on pairs of tick words: an ordinary wrap counts modulo 65536, while a step
 * back over midnight counts through the day's end at low word 0x00B0, so 0x00A0 to 0x0005 gives 16
 * + 5 = 21.
 */
#include "capture/bios_ticks.h"

#include <gtest/gtest.h>

namespace {

struct TickCase {
    const char* what;
    uint16_t last;
    uint16_t now;
    uint16_t ticks;
};

TEST(TicksBetween, CountsAcrossTheWordWrapAndMidnight) {
    const TickCase cases[] = {
        {"no step", 0x1234, 0x1234, 0},
        {"a few ticks", 0x0010, 0x0013, 3},
        {"word wraps at 0xFFFF", 0xFFFF, 0x0000, 1},
        {"word wraps, some ticks on", 0xFFFE, 0x0003, 5},
        {"midnight: the day's last tick to 0", 0x00AF, 0x0000, 1},
        {"midnight, ticks on either side", 0x00A0, 0x0005, 21},
        {"midnight, two seconds", 0x008C, 0x0001, 37},
        {"just below half the word", 0x0000, 0x7FFF, 0x7FFF},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TicksBetween(c.last, c.now), c.ticks);
    }
}

} // namespace
