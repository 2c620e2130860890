// The simulated PC's configuration: the PCSIM_* environment variables, read once at start.
#pragma once

#include "board_table.h"
#include "device_records.h"
#include "settings.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pcsim {

// The whole run's settings: the machine's own, each device's, and the host's.
struct MachineConfig : MachineSettings {
    SpdifSetting spdif;
    bool noTerminalKeys = false; // the keys come from PCSIM_KEYS or the window system only
    std::map<char, std::string> drives{{'C', "."}};
    std::map<char, DiskSetting> disks;
    uint64_t memoryLimit = 409600;
    std::optional<uint64_t> diskFull;
    std::optional<uint64_t> diskSpeed; // bytes per virtual second
    std::string screenPath;
    std::string tracePath;
    std::string statsPath; // run statistics at the end
    // The board's devices and the records of those that declare their settings.
    std::span<const BoardLine> board = StandardBoard();
    DeviceRecords devices;
    template <class Record> Record& device() { return devices.get<Record>(); }
    template <class Record> const Record& device() const { return devices.get<Record>(); }
    // PCSIM_WAVEOUT: where a window program's wave-audio device plays (default: the host's
    // sound device).
    std::optional<AudioOutSetting> waveOut;
};

struct ConfigError {
    std::string variable;
    std::string message;
    std::string line() const { return variable + ": " + message; }
};

// Reads the configuration from "NAME=value" entries (the process environment), each PCSIM_
// name through its entry in a table of variables or the board's line that declares it; on
// the first bad value, or a PCSIM_ name that means nothing, returns that as an error.
std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error,
                                        std::span<const BoardLine> board = StandardBoard());

// The configuration of this process: its environment, and the tick count at start from the
// time of day unless PCSIM_TICKS gives it.
std::optional<MachineConfig> ReadProcessConfig(ConfigError& error);

// Seconds-of-day to BIOS ticks (18.2065 a second), as the BIOS sets the count at boot.
uint32_t TicksForTimeOfDay(double secondsSinceMidnight);

} // namespace pcsim
