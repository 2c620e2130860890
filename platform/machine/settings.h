// What the machine itself is set up with: its speed, the scripted keys and the tick count at
// start. The devices' settings are their own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pcsim {

enum class Speed { Realtime, Fast };

struct ScriptedKey {
    double seconds; // virtual time
    char key;
};

struct MachineSettings {
    Speed speed = Speed::Realtime;
    std::vector<ScriptedKey> keys;      // sorted by time
    std::optional<uint32_t> startTicks; // default: the time of day
};

} // namespace pcsim
