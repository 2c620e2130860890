#include "parallel_port.h"

#include "memory_board.h"

#include <cstdio>

namespace pcsim {

namespace {

constexpr uint8_t BusDefault = 0xFF;
// Bits 6-7 of the control register are not there and read 1.
constexpr uint8_t ControlUnused = 0xC0;
// Nothing on the cable drives the status lines; pulled up they read 0x7F (bit 7 is the
// inverted Busy pin, bits 0-2 are not there).
constexpr uint8_t StatusLinesIdle = 0x7F;

} // namespace

ParallelPort::ParallelPort(uint16_t base, Mode mode, std::unique_ptr<ParallelPeripheral> peripheral)
    : base_(base), mode_(mode), peripheral_(std::move(peripheral)),
      board_(dynamic_cast<MemoryBoard*>(peripheral_.get())),
      tellEveryWrite_(peripheral_ && !peripheral_->watchesControlOnly()),
      controlMask_(CableBits | IrqEnable | (mode == Mode::Bidirectional ? Direction : 0)),
      watched_(peripheral_ ? CableBits | Direction : 0) {
    setWritesUntimed();
}

uint8_t ParallelPort::readData() const {
    if (!dataInput())
        return data_; // the port's own drivers are on the lines
    if (peripheral_) {
        if (const auto driven = peripheral_->dataLines())
            return *driven;
    }
    return BusDefault; // floating lines read high
}

uint16_t ParallelPort::read(uint16_t port, Width width) {
    // An 8-bit device: the bus splits a word access into two byte cycles.
    if (width == Width::Word) {
        const uint16_t high = port < base_ + Control ? read(port + 1, Width::Byte) : BusDefault;
        return static_cast<uint16_t>(high << 8 | read(port, Width::Byte));
    }
    switch (port - base_) {
    case Data: // the latch, or the lines when the direction bit makes them inputs
        return readData();
    case Status: // no status line is driven
        return StatusLinesIdle;
    case Control: // bits 0-5 as written; a standard port has no bit 5 and reads it as 1
        return control_ | ControlUnused | (mode_ == Mode::Standard ? Direction : 0);
    default:
        return BusDefault;
    }
}

void ParallelPort::writeWord(uint16_t port, uint16_t value) {
    write(port, value & 0xFF, Width::Byte);
    if (port < base_ + Control)
        write(port + 1, value >> 8, Width::Byte);
}

inline void ParallelPort::tellPeripheral() {
    if (board_)
        board_->portChanged(data_, control_ & CableBits, dataInput());
    else
        peripheral_->portChanged(data_, control_ & CableBits, dataInput());
}

// Nothing on this cable pulses nAck, so the interrupt enable bit raises nothing; the status
// register is read-only.
void ParallelPort::write(uint16_t port, uint16_t value, Width width) {
    if (width == Width::Word) [[unlikely]]
        return writeWord(port, value);
    if (port == base_ + Control) {
        // The cable bits, interrupt enable and (bidirectional only) direction.
        const uint8_t before = control_;
        control_ = static_cast<uint8_t>(value) & controlMask_;
        if (((before ^ control_) & watched_) != 0 || tellEveryWrite_)
            tellPeripheral();
    } else if (port == base_ + Data) {
        // The output latch, on the lines unless the direction bit turned them off.
        data_ = static_cast<uint8_t>(value);
        if (tellEveryWrite_)
            tellPeripheral();
    }
}

std::string ParallelPort::dump() const {
    char text[128];
    std::snprintf(text, sizeof text, "parallel port: mode=%s data=%02X control=%02X lines=%s",
                  mode_ == Mode::Bidirectional ? "ps2" : "standard", data_, control_,
                  dataInput() ? "input" : "output");
    std::string line = text;
    if (peripheral_) {
        const std::string board = peripheral_->dump();
        if (!board.empty())
            line += "; " + board;
    }
    return line;
}

} // namespace pcsim
