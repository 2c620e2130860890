// The board: the devices of a machine, each with the port ranges it answers at. A device is
// made with its base port, interrupt line and DMA channels and decodes offsets from its base,
// so a second card at another base is one more line.
#pragma once

#include "device.h"
#include "machine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pcsim {

struct PortRange {
    uint16_t first;
    uint16_t last;
};

struct BoardDevice {
    // Virtual: every read goes through the device's read(). Inline: a FIFO device whose data
    // and status reads the machine serves without a virtual call, for a capture's hot path;
    // one device of the board at most.
    enum class Reads { Virtual, Inline };
    std::unique_ptr<Device> device;
    std::vector<PortRange> ports;
    Reads reads = Reads::Virtual;
};

// Attaches every device at its ports, in the order given, and hands it to the machine.
// Throws std::invalid_argument for inline reads of a device that is no FIFO device, or of a
// second one.
void InstallBoard(Machine& machine, std::vector<BoardDevice> board);

} // namespace pcsim
