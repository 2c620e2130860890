// What a device declares so that a run can read its setting and put it on the board: the
// PCSIM_ variable, the settings record's table of option keys, and how the device is made
// from the record. The record itself, with its defaults, stands beside the device's class.
#pragma once

#include "audio_out.h"
#include "board.h"
#include "device_options.h"
#include "dma8237.h"
#include "machine.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pcsim {

// What the board build gives a device as it is made.
struct BoardSlot {
    Machine& machine;
    Dma8237Pair& dma;
    std::unique_ptr<AudioOut> sound; // the host's sound output, for a device that plays
    std::function<void(const std::string&)> note; // one line on standard error
};

template <class R> struct DeviceDeclaration {
    using Record = R;
    std::string_view variable; // "PCSIM_SB"
    DeviceOptions<Record> options;
    // The device with the ports it answers at; made only when the record is present.
    BoardDevice (*make)(const Record& record, BoardSlot& slot);
    // Where a setting read from the environment starts, when that is not Record{} (a
    // configuration made in code keeps Record{}); null: Record{}.
    void (*readDefaults)(Record& record) = nullptr;
};

} // namespace pcsim
