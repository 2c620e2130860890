// The simulated PC's configuration: the PCSIM_* environment variables, read once at start.
#pragma once

#include "platform/devices/disk_drive.h"
#include "platform/devices/memory_board.h"
#include "platform/host/audio_out.h"
#include "platform/host/signal_source.h"
#include "platform/machine/settings.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

// PCSIM_SB: the Sound Blaster 16, or none.
struct SoundBlasterSetting {
    bool present = true;
    uint16_t port = 0x220;
    unsigned irq = 5;
    unsigned dma = 1;
    unsigned hdma = 5;
    uint16_t mpu = 0x330;
    uint8_t dspMajor = 4;
    uint8_t dspMinor = 5;
    int ppm = 0;
    // ReadConfig's default is the host's sound (alsa); a configuration made in code plays
    // to nothing, so that tests never sound.
    AudioOutSetting out;
};

// "none", or "sb16" and its options; on a bad value returns nullopt and a one-line `error`.
std::optional<SoundBlasterSetting> ParseSoundBlasterSetting(std::string_view text,
                                                            std::string& error);

// The whole run's settings: the machine's own, each device's, and the host's.
struct MachineConfig : MachineSettings {
    SpdifSetting spdif;
    LptSetting lpt;            // PCSIM_LPT
    bool keysScripted = false; // PCSIM_KEYS given: the terminal keyboard stays unused
    std::map<char, std::string> drives{{'C', "."}};
    std::map<char, DiskSetting> disks;
    uint64_t memoryLimit = 409600;
    std::optional<uint64_t> diskFull;
    std::optional<uint64_t> diskSpeed; // bytes per virtual second
    std::string screenPath;
    std::string tracePath;
    std::string statsPath; // run statistics at the end
    SoundBlasterSetting soundBlaster;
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
// name through its entry in a table of variables; on the first bad value, or a PCSIM_ name
// that means nothing, returns that as an error.
std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error);

// The configuration of this process: its environment, and the tick count at start from the
// time of day unless PCSIM_TICKS gives it.
std::optional<MachineConfig> ReadProcessConfig(ConfigError& error);

// Single-variable parsers, also used by tests. Key times are decimal seconds from 0 to
// MaxVirtualSeconds (options.h); an empty list is an error.
bool ParseKeys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);
// PATH[,cdrom][,bad=FIRST-LAST[+FIRST-LAST...]]: PATH must be an existing image file or
// block device; a range may be one sector.
bool ParseDiskSetting(const std::string& text, DiskSetting& disk, std::string& error);

// Seconds-of-day to BIOS ticks (18.2065 a second), as the BIOS sets the count at boot.
uint32_t TicksForTimeOfDay(double secondsSinceMidnight);

} // namespace pcsim
