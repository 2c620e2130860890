// The board table: the devices of a run, in the order they are installed. A declared device
// is one line, Declared<ItsDeclaration>(): its PCSIM_ variable is read into its record, and
// the board build makes it from that record.
#pragma once

#include "device_declaration.h"
#include "device_records.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pcsim {

struct MachineConfig;
class ReceiverCard;
struct BoardBackends;

// What the lines of the table build the board with, and what they leave for the session.
struct BoardContext {
    const MachineConfig& config;
    const DeviceRecords& records; // the config's
    Machine& machine;
    BoardBackends& backends;
    std::unique_ptr<AudioOut>& sound; // the backends' sound output, for the device that plays
    std::unique_ptr<HostPortLink>& portLink; // the backends' link to the host's parallel port
    std::vector<BoardDevice> board;
    ReceiverCard* card = nullptr;
    Dma8237Pair* dma = nullptr;
    std::map<std::string_view, Device*> declared; // by variable
};

// One line on standard error, as the DOS services write their notes.
void BoardNote(const std::string& text);

struct BoardLine {
    std::string_view variable; // empty: a device with no setting of its own
    // Puts the environment's defaults into the device's record (null: none to put).
    void (*readDefaults)(DeviceRecords& records);
    // Reads the variable's value into the device's record; false and a one-line error.
    bool (*read)(std::string_view text, DeviceRecords& records, std::string& error);
    void (*make)(BoardContext& context);
};

template <const auto& Declaration> BoardLine Declared() {
    using Record = typename std::remove_cvref_t<decltype(Declaration)>::Record;
    return {
        Declaration.variable,
        [](DeviceRecords& records) {
            if (Declaration.readDefaults)
                Declaration.readDefaults(records.get<Record>());
        },
        [](std::string_view text, DeviceRecords& records, std::string& error) {
            auto record = Declaration.parse(text, error);
            if (record)
                records.get<Record>() = *record;
            return record.has_value();
        },
        [](BoardContext& c) {
            const Record& record = c.records.template get<Record>();
            BoardSlot slot{c.machine, c.dma, c.sound, c.portLink, &BoardNote};
            BoardDevice device = Declaration.make(record, slot);
            if (!device.device)
                return;
            c.declared[Declaration.variable] = device.device.get();
            c.board.push_back(std::move(device));
        },
    };
}

// The PC every program runs on: the receiver card, the parallel port, the DMA pair, the
// Sound Blaster, the BIOS timer.
std::span<const BoardLine> StandardBoard();

} // namespace pcsim
