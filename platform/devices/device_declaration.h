// What a device declares so that a run can read its setting and put it on the board: the
// PCSIM_ variable, the reader of its value into the settings record (through the record's
// table of option keys), and how the device is made from the record. The record itself, with its
// defaults, stands beside the device's class.
#pragma once

#include "audio_out.h"
#include "board.h"
#include "device_options.h"
#include "dma8237.h"
#include "host_parallel_port.h"
#include "machine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

// What the board build gives a device as it is made. The host's backends stay the
// session's until the device that needs one moves it out.
struct BoardSlot {
    Machine& machine;
    Dma8237Pair* dma;                        // null for a line before the DMA pair's
    std::unique_ptr<AudioOut>& sound;        // the host's sound output, for a device that plays
    std::unique_ptr<HostPortLink>& portLink; // the host's parallel port, for a device on it
    std::function<void(const std::string&)> note; // one line on standard error
};

template <class R> struct DeviceDeclaration {
    using Record = R;
    std::string_view variable; // "PCSIM_SB"
    // Reads the variable's value: most devices through their table of keys with
    // ParseDeviceOptions; nullopt and a one-line error for a bad value.
    std::optional<Record> (*parse)(std::string_view text, std::string& error);
    // The device with the ports it answers at, or no device when the record says none.
    BoardDevice (*make)(const Record& record, BoardSlot& slot);
    // Where a setting read from the environment starts, when that is not Record{} (a
    // configuration made in code keeps Record{}); null: Record{}.
    void (*readDefaults)(Record& record) = nullptr;
};

} // namespace pcsim
