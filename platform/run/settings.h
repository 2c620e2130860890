// The parsers of the PCSIM_* values that no device declares (the source, the keys, the
// disks), side by side. Each takes a value's text and gives the setting record of the part it
// sets up; on a bad value it fails with a one-line message that does not name the variable.
#pragma once

#include "audio_outputs.h"
#include "disk_drive.h"
#include "machine_settings.h"
#include "memory_board.h"
#include "signal_sources.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcsim {

// PCSIM_SPDIF: the source, then its modifiers. An ALSA device name runs up to the first
// modifier and keeps a final ":N" of fewer than four digits ("hw:1").
std::optional<SpdifSetting> ParseSpdifSetting(std::string_view text, std::string& error);

// PCSIM_KEYS: key times are decimal seconds from 0 to MaxVirtualSeconds (options.h); an empty
// list is an error.
bool ParseKeys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// PCSIM_DISK_<L>: PATH[,cdrom][,bad=FIRST-LAST[+FIRST-LAST...]]; PATH must be an existing image
// file or block device; a range may be one sector.
bool ParseDiskSetting(const std::string& text, DiskSetting& disk, std::string& error);

} // namespace pcsim
