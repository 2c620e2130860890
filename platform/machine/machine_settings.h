// What the machine itself is set up with: its speed, the scripted keys and the tick count at
// start. The devices' settings are their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace pcsim {

enum class Speed { Realtime, Fast };

struct ScriptedKey {
    double seconds; // virtual time
    char key;
};

// BIOS ticks from midnight to midnight: the tick count wraps here.
constexpr uint32_t TicksPerDay = 0x1800B0;

// Keys in the order of their times; keys of the same time keep their order.
inline void SortByTime(std::vector<ScriptedKey>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const ScriptedKey& a, const ScriptedKey& b) {
        return a.seconds < b.seconds;
    });
}

struct MachineSettings {
    Speed speed = Speed::Realtime;
    std::vector<ScriptedKey> keys;      // sorted by time
    std::optional<uint32_t> startTicks; // default: the time of day
};

} // namespace pcsim
