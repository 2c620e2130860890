// The 32 KiB memory board on the parallel port: two address latches and a static RAM, clocked
// by the port's strobe, with injectable faults.
#pragma once

#include "device_declaration.h"
#include "parallel_port.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

// Faults a board can have (PCSIM_LPT's modifiers).
struct BoardFaults {
    struct StuckLine {
        int line;  // data bit 0-7, or address line 0-14
        int value; // 0 or 1
    };
    std::optional<StuckLine> dataStuck;    // this bit of every byte the board gives back
    std::optional<StuckLine> addressStuck; // the RAM's address line, for writes and reads
    // Two address lines shorted together: both carry the AND of what the latch drives on them
    // (a low output wins).
    std::optional<std::array<int, 2>> addressShort;
    bool dead = false; // nothing latches and nothing drives the data lines
};

// Decoded at register level, as the tester's protocol is written (ParallelPeripheral). The
// board is selected while Select in is 0; with Auto feed and Init it decodes four cycles:
//
//   Auto feed  Init  on the strobe's rise (Strobe 0 -> 1)
//       1       0    latch the low address byte from the data lines
//       1       1    latch the high address byte (bit 7 ignored: 15 address lines)
//       0       1    write the data lines into the RAM at the latched address
//       0       0    read: the RAM drives the data lines for as long as Strobe stays 1
//
// The RAM powers up as zeros, so a run is reproducible.
class MemoryBoard final : public ParallelPeripheral {
  public:
    static constexpr size_t Size = 32768;
    static constexpr uint16_t AddressMask = Size - 1;
    static constexpr int AddressLines = 15;

    // Throws std::invalid_argument for a line or value out of range.
    explicit MemoryBoard(BoardFaults faults = {});

    // Inline: the port calls it directly on every change of its control lines.
    void portChanged(uint8_t data, uint8_t control, bool dataInput) override;
    std::optional<uint8_t> dataLines() const override;
    bool watchesControlOnly() const override { return true; }
    std::string dump() const override;

    uint16_t latchedAddress() const { return static_cast<uint16_t>(high_ << 8 | low_); }
    // The RAM cell the latched address reaches, through the address faults.
    uint16_t cellFor(uint16_t address) const;
    uint8_t cell(uint16_t index) const { return ram_[index & AddressMask]; }
    uint64_t writeCycles() const { return writeCycles_; }

  private:
    static constexpr uint8_t Strobe = ParallelPort::Strobe;
    static constexpr uint8_t AutoFeed = ParallelPort::AutoFeed;
    static constexpr uint8_t Init = ParallelPort::Init;
    static constexpr uint8_t SelectIn = ParallelPort::SelectIn;
    static constexpr uint8_t HighAddressBits = 0x7F; // A8-A14; the latch's bit 7 drives nothing
    static constexpr uint8_t FloatingLines = 0xFF;   // nobody drives the lines: pulled up

    void writeCell(uint8_t value);

    BoardFaults faults_;
    bool addressFaults_ = false; // cellFor is not the identity
    uint8_t deadSelect_ = 0;     // SelectIn for a dead board: never selected
    uint16_t forceOne_ = 0;      // address bits stuck at 1
    uint16_t forceZero_ = 0;     // address bits stuck at 0
    std::array<uint8_t, Size> ram_{};
    uint8_t low_ = 0;
    uint8_t high_ = 0;
    uint8_t control_ = 0x0C; // as the BIOS leaves the port
    bool driving_ = false;
    uint64_t writeCycles_ = 0;
};

inline void MemoryBoard::writeCell(uint8_t value) {
    ram_[addressFaults_ ? cellFor(latchedAddress()) : latchedAddress()] = value;
    ++writeCycles_;
}

// The cycle is the board's select, Auto feed and Init lines; it acts on the strobe's rise.
inline void MemoryBoard::portChanged(uint8_t data, uint8_t control, bool dataInput) {
    const bool strobeRise = (~control_ & control & Strobe) != 0;
    control_ = control;
    const uint8_t cycle = (control & (SelectIn | AutoFeed | Init)) | deadSelect_;
    // Read cycle: the RAM's outputs are on while Strobe is held.
    driving_ = cycle == 0 && (control & Strobe) != 0;
    if (!strobeRise)
        return;
    // With the port's drivers off nobody drives the lines, and the board latches them high.
    const uint8_t lines = dataInput ? FloatingLines : data;
    switch (cycle) {
    case AutoFeed:
        low_ = lines;
        break;
    case AutoFeed | Init:
        high_ = lines & HighAddressBits;
        break;
    case Init:
        writeCell(lines);
        break;
    default: // deselected, or a read
        break;
    }
}

// The PCSIM_LPT setting: what stands at 0x378-0x37A.
struct LptSetting {
    enum class Kind {
        Board, // the simulated port with the memory board on its cable
        None,  // no port: the ports answer the bus default
        Ppdev, // the host's own port through Linux ppdev
    };
    Kind kind = Kind::Board;
    ParallelPort::Mode mode = ParallelPort::Mode::Bidirectional;
    BoardFaults faults;
    std::string device; // ppdev: the host device, e.g. /dev/parport0
};

// PCSIM_LPT: "board" and its modifiers (",stuck=BIT:VALUE", ",addrstuck=LINE:VALUE",
// ",addrshort=LINE:LINE", ",dead", ",spp"), "none", or "ppdev:DEVICE"; a device path runs up to
// the first modifier.
std::optional<LptSetting> ParseLptSetting(std::string_view text, std::string& error);

// The port's variable, its modifiers, and its board line (0x378-0x37A).
extern const DeviceDeclaration<LptSetting> ParallelPortDeclaration;

} // namespace pcsim
