// The PC's two Intel 8237A DMA controllers: channels 0-3 (bytes) at ports 0x00-0x0F and 4-7
// (words) at 0xC0-0xDF, with the page registers at 0x81-0x8F. A device that masters the bus
// moves its data through transfer calls, at its own event times.
#pragma once

#include "device.h"
#include "memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pcsim {

// How a transfer call ended.
enum class DmaEnd {
    Done,          // every unit asked for was moved
    TerminalCount, // the count ran out on the last unit moved (auto-initialise reloaded it)
    Masked,        // the channel is masked (also after a terminal count without auto-init)
};

struct DmaTransfer {
    size_t units = 0; // bytes on channels 0-3, words on 4-7
    DmaEnd end = DmaEnd::Done;
};

class Dma8237Pair : public Device {
  public:
    explicit Dma8237Pair(PhysicalMemory& memory) : memory_(memory) { setWritesUntimed(); }

    const char* name() const override { return "dma"; }
    uint16_t read(uint16_t port, Width width) override;
    void write(uint16_t port, uint16_t value, Width width) override;
    std::string dump() const override;

    // Memory to device: reads up to `count` units of `channel` into `out` (bytes widened to
    // words on channels 0-3), stopping after a terminal count or when the channel is masked.
    // A channel not programmed to read memory gives the bus default and touches nothing.
    DmaTransfer readMemory(unsigned channel, uint16_t* out, size_t count);

    // For tests and the register dump.
    bool masked(unsigned channel) const { return channels_[channel & 7].masked; }
    uint32_t currentAddress(unsigned channel) const; // linear address of the next unit
    uint16_t currentCount(unsigned channel) const { return channels_[channel & 7].count; }

  private:
    // Mode register bits.
    enum Mode : uint8_t {
        ModeTypeMask = 0x0C,
        ModeVerify = 0x00,
        ModeWriteMemory = 0x04,
        ModeReadMemory = 0x08,
        ModeAutoInit = 0x10,
        ModeDecrement = 0x20,
    };
    static constexpr uint8_t MaskBit = 0x04; // single mask: bit 2 set = masked
    static constexpr uint8_t ChannelBits = 0x03;

    struct Channel {
        uint16_t baseAddress = 0;
        uint16_t baseCount = 0;
        uint16_t address = 0; // in units: bytes on 0-3, words on 4-7
        uint16_t count = 0;   // units left minus one
        uint8_t page = 0;
        uint8_t mode = 0;
        bool masked = true;
    };
    struct Controller {
        bool flipFlop = false; // false: the next address/count byte is the low one
        uint8_t status = 0;    // terminal count bits 0-3
    };

    static bool wordChannel(unsigned channel) { return channel >= 4; }
    void writeRegister(unsigned controller, unsigned reg, uint8_t value);
    uint8_t readRegister(unsigned controller, unsigned reg);
    void masterClear(unsigned controller);
    uint32_t linear(unsigned channel) const;
    void copyRun(unsigned channel, uint16_t* out, size_t n, bool down) const;

    PhysicalMemory& memory_;
    std::array<Channel, 8> channels_{};
    std::array<Controller, 2> controllers_{};
    uint8_t unusedPages_[16]{}; // page ports that belong to no channel keep what was written
};

} // namespace pcsim
