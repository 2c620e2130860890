#include "dma8237.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace pcsim {

namespace {

// Channel of each page port 0x80-0x8F, or -1 (HelpPC's DMA page register map).
constexpr int PageChannel[16] = {-1, 2, 3, 1, -1, -1, -1, 0, -1, 6, 7, 5, -1, -1, -1, 4};

// Controller registers by their offset (8237A data sheet, register codes).
enum Register : unsigned {
    RegStatusCommand = 8, // read status / write command
    RegRequest = 9,
    RegSingleMask = 10,
    RegMode = 11,
    RegClearFlipFlop = 12,
    RegMasterClear = 13, // read: temporary register
    RegClearMasks = 14,
    RegAllMasks = 15,
};

constexpr uint16_t BusDefault = 0xFFFF;

} // namespace

uint32_t Dma8237Pair::linear(unsigned channel) const {
    const Channel& c = channels_[channel];
    if (wordChannel(channel)) // A16 comes from address bit 15, so page bit 0 is not used
        return (uint32_t{c.page} & 0xFE) << 16 | uint32_t{c.address} << 1;
    return uint32_t{c.page} << 16 | c.address;
}

uint32_t Dma8237Pair::currentAddress(unsigned channel) const {
    return linear(channel & 7);
}

void Dma8237Pair::masterClear(unsigned controller) {
    for (unsigned i = 0; i < 4; ++i)
        channels_[controller * 4 + i].masked = true;
    controllers_[controller] = Controller{};
}

uint16_t Dma8237Pair::read(uint16_t port, Width) {
    if (port >= 0x80 && port <= 0x8F) { // page registers
        const int channel = PageChannel[port - 0x80];
        return channel < 0 ? unusedPages_[port - 0x80] : channels_[channel].page;
    }
    if (port <= 0x0F)
        return readRegister(0, port);
    if (port >= 0xC0 && port <= 0xDF && (port & 1) == 0)
        return readRegister(1, (port - 0xC0u) >> 1);
    return BusDefault;
}

void Dma8237Pair::write(uint16_t port, uint16_t value, Width) {
    const auto byte = static_cast<uint8_t>(value);
    if (port >= 0x80 && port <= 0x8F) {
        const int channel = PageChannel[port - 0x80];
        if (channel < 0)
            unusedPages_[port - 0x80] = byte;
        else
            channels_[channel].page = byte;
    } else if (port <= 0x0F) {
        writeRegister(0, port, byte);
    } else if (port >= 0xC0 && port <= 0xDF && (port & 1) == 0) {
        writeRegister(1, (port - 0xC0u) >> 1, byte);
    }
}

uint8_t Dma8237Pair::readRegister(unsigned controller, unsigned reg) {
    Controller& ctl = controllers_[controller];
    if (reg < 8) { // current address (even) or count (odd), through the flip-flop
        const Channel& c = channels_[controller * 4 + reg / 2];
        const uint16_t v = (reg & 1) ? c.count : c.address;
        const bool high = ctl.flipFlop;
        ctl.flipFlop = !ctl.flipFlop;
        return static_cast<uint8_t>(high ? v >> 8 : v);
    }
    if (reg == RegStatusCommand) { // terminal count bits, cleared by the read
        const uint8_t s = ctl.status;
        ctl.status = 0;
        return s;
    }
    return 0xFF;
}

void Dma8237Pair::writeRegister(unsigned controller, unsigned reg, uint8_t value) {
    Controller& ctl = controllers_[controller];
    if (reg < 8) { // base and current address or count, low byte then high
        Channel& c = channels_[controller * 4 + reg / 2];
        uint16_t& base = (reg & 1) ? c.baseCount : c.baseAddress;
        base = ctl.flipFlop ? static_cast<uint16_t>((base & 0x00FF) | value << 8)
                            : static_cast<uint16_t>((base & 0xFF00) | value);
        ((reg & 1) ? c.count : c.address) = base;
        ctl.flipFlop = !ctl.flipFlop;
        return;
    }
    Channel& selected = channels_[controller * 4 + (value & ChannelBits)];
    switch (reg) {
    case RegSingleMask: // bits 1..0 channel, bit 2 mask
        selected.masked = (value & MaskBit) != 0;
        break;
    case RegMode: // bits 1..0 channel, 3..2 type, 4 auto-init, 5 decrement, 7..6 mode
        selected.mode = value;
        break;
    case RegClearFlipFlop: // the next address/count byte is a low byte
        ctl.flipFlop = false;
        break;
    case RegMasterClear: // as after reset: all masked, flip-flop and status cleared
        masterClear(controller);
        break;
    case RegClearMasks:
        for (unsigned i = 0; i < 4; ++i)
            channels_[controller * 4 + i].masked = false;
        break;
    case RegAllMasks: // bits 0-3 mask channels 0-3
        for (unsigned i = 0; i < 4; ++i)
            channels_[controller * 4 + i].masked = (value >> i & 1) != 0;
        break;
    default: // command and request registers: the PC's fixed set-up, nothing to model
        break;
    }
}

DmaTransfer Dma8237Pair::readMemory(unsigned channel, uint16_t* out, size_t count) {
    channel &= 7;
    Channel& c = channels_[channel];
    DmaTransfer result;
    if (count == 0)
        return result;
    if (c.masked) {
        result.end = DmaEnd::Masked;
        return result;
    }
    // One run: up to the terminal count, the end of the address's 64 K units, or `count`.
    const bool down = (c.mode & ModeDecrement) != 0;
    const size_t toWrap = down ? size_t{c.address} + 1 : 0x10000 - size_t{c.address};
    const size_t n = std::min({count, size_t{c.count} + 1, toWrap});
    if ((c.mode & ModeTypeMask) == ModeReadMemory)
        copyRun(channel, out, n, down);
    else
        std::fill_n(out, n, BusDefault);
    result.units = n;
    c.address = static_cast<uint16_t>(down ? c.address - n : c.address + n); // wraps in the page
    if (n <= c.count) {
        c.count = static_cast<uint16_t>(c.count - n);
        if (n == count)
            return result;
        // The address wrapped inside the page: the rest is a run of its own.
        const DmaTransfer rest = readMemory(channel, out + n, count - n);
        result.units += rest.units;
        result.end = rest.end;
        return result;
    }
    // Terminal count: the count passed 0 on the last unit.
    controllers_[channel / 4].status |= static_cast<uint8_t>(1u << (channel & 3));
    if (c.mode & ModeAutoInit) {
        c.address = c.baseAddress;
        c.count = c.baseCount;
    } else {
        c.count = 0xFFFF;
        c.masked = true;
    }
    result.end = DmaEnd::TerminalCount;
    return result;
}

// `n` units from the channel's current address on, none past the end of its 64 K units.
void Dma8237Pair::copyRun(unsigned channel, uint16_t* out, size_t n, bool down) const {
    const bool words = wordChannel(channel);
    const uint32_t at = linear(channel);
    const uint32_t unit = words ? 2 : 1;
    const uint32_t first = down ? at - static_cast<uint32_t>(n - 1) * unit : at;
    const uint8_t* p = memory_.at(first, static_cast<uint32_t>(n) * unit);
    if (!p) { // past 1 MiB: the address wraps there, unit by unit
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a =
                down ? at - static_cast<uint32_t>(i) * unit : at + static_cast<uint32_t>(i) * unit;
            out[i] = words ? memory_.word(a) : memory_.byte(a);
        }
        return;
    }
    if (words) {
        if (down)
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint16_t>(p[2 * (n - 1 - i)] | p[2 * (n - 1 - i) + 1] << 8);
        else if constexpr (std::endian::native == std::endian::little)
            std::memcpy(out, p, 2 * n);
        else
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    } else {
        if (down)
            for (size_t i = 0; i < n; ++i)
                out[i] = p[n - 1 - i];
        else
            for (size_t i = 0; i < n; ++i)
                out[i] = p[i];
    }
}

std::string Dma8237Pair::dump() const {
    std::string text = "dma:";
    for (unsigned i = 0; i < 8; ++i) {
        const Channel& c = channels_[i];
        char part[64];
        std::snprintf(part, sizeof part, " %u:%s%05X/%04X m%02X", i, c.masked ? "M" : "",
                      static_cast<unsigned>(linear(i)), c.count, c.mode);
        text += part;
    }
    return text;
}

} // namespace pcsim
