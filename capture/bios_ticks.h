// Elapsed time between two readings of the BIOS tick word, for every wait and timeout of the
// toolkit that counts ticks.
#pragma once

#include <cstdint>

// The low word of 0x1800AF, the day's last tick count; the next tick restarts it from 0.
constexpr uint16_t LastTickOfDay = 0x00AF;

// Ticks from one reading of the tick word to a later one. The 16-bit difference runs on
// across the word's wrap; at midnight the count falls from 0x1800AF to 0, which looks like a
// step backwards and is counted from the day's last tick instead.
uint16_t TicksBetween(uint16_t last, uint16_t now);
