#include "host_parallel_port.h"

#include <cstdio>

namespace pcsim {

namespace {

constexpr uint8_t BusDefault = 0xFF;
constexpr uint8_t CableBits = 0x0F;     // Strobe, Auto feed, Init, Select in
constexpr uint8_t IrqEnable = 0x10;     // kept, reaches nothing
constexpr uint8_t Direction = 0x20;     // data drivers off
constexpr uint8_t ControlUnused = 0xC0; // read 1, as on the simulated port

enum Register : uint16_t { Data = 0, Status = 1, Control = 2 };

} // namespace

HostParallelPort::HostParallelPort(uint16_t base, std::unique_ptr<HostPortLink> link)
    : base_(base), link_(std::move(link)) {}

uint16_t HostParallelPort::read(uint16_t port, Width width) {
    const uint16_t offset = port - base_;
    if (width == Width::Word) { // two byte cycles, as on the ISA bus
        const uint16_t high = offset < Control ? read(port + 1, Width::Byte) : BusDefault;
        return static_cast<uint16_t>(high << 8 | read(port, Width::Byte));
    }
    switch (offset) {
    case Data: // the lines when the drivers are off, else the latch
        return link_->readData();
    case Status: // as the host's port has it
        return link_->readStatus();
    case Control: // the cable bits from the port, the rest as written
        return link_->readControl() | upperBits_ | ControlUnused;
    default:
        return BusDefault;
    }
}

void HostParallelPort::write(uint16_t port, uint16_t value, Width width) {
    const uint16_t offset = port - base_;
    if (width == Width::Word) {
        write(port, value & 0xFF, Width::Byte);
        if (offset < Control)
            write(port + 1, value >> 8, Width::Byte);
        return;
    }
    const auto byte = static_cast<uint8_t>(value);
    switch (offset) {
    case Data:
        link_->writeData(byte);
        break;
    case Control: { // cable bits; the direction bit only when it changes
        const auto upper = static_cast<uint8_t>(byte & (IrqEnable | Direction));
        // Drivers off before the strobe that asks the board to drive, on after it ends.
        if ((upper & Direction) && !(upperBits_ & Direction))
            link_->setDataInput(true);
        link_->writeControl(byte & CableBits);
        if (!(upper & Direction) && (upperBits_ & Direction))
            link_->setDataInput(false);
        upperBits_ = upper;
        break;
    }
    default: // status is read-only
        break;
    }
}

std::string HostParallelPort::dump() const {
    char text[64];
    std::snprintf(text, sizeof text, "host parallel port: upper=%02X lines=%s", upperBits_,
                  (upperBits_ & Direction) ? "input" : "output");
    return text;
}

} // namespace pcsim
