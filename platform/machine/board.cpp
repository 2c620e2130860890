/*
 * Moves a list of devices into a machine, each in the same order: ports, inline reads if asked
 * for, then ownership. Ownership goes last because it gives up line.device.
 */
#include "board.h"

#include "word_fifo_device.h"

#include <stdexcept>

namespace pcsim {

void InstallBoard(Machine& machine, std::vector<BoardDevice> board) {
    bool inlineGiven = false;
    for (BoardDevice& line : board) {
        Device& device = *line.device;
        for (const PortRange& range : line.ports)
            machine.attach(device, range.first, range.last);
        if (line.reads == BoardDevice::Reads::Inline) {
            auto* fifo = dynamic_cast<WordFifoDevice*>(&device);
            // The cast gives null for a device of another class, which also picks the message's
            // ending.
            if (!fifo || inlineGiven)
                throw std::invalid_argument(std::string("board: inline reads for ") +
                                            device.name() +
                                            (fifo ? ", a second device" : ", no FIFO device"));
            machine.serveInline(*fifo);
            inlineGiven = true;
        }
        if (line.ports.empty())
            machine.addDevice(device);
        machine.own(std::move(line.device));
    }
}

} // namespace pcsim
