// A parallel port (three registers from its base, 0x378 for the first) in PS/2 bidirectional
// mode, or as a plain standard port, with whatever hangs on its cable.
#pragma once

#include "device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pcsim {

class MemoryBoard;

// Something on the port's cable. It sees the port at register level: the data latch and the
// control register's bits 0-3 as the program writes them (Strobe, Auto feed, Init, Select in),
// not the inverted levels of the pins.
class ParallelPeripheral {
  public:
    virtual ~ParallelPeripheral() = default;
    // After every write to the data or control register. `dataInput`: the port's data
    // drivers are off (direction bit set on a bidirectional port), so `data` is not on the
    // lines.
    virtual void portChanged(uint8_t data, uint8_t control, bool dataInput) = 0;
    // The byte the peripheral drives on the data lines now, or nullopt when it drives none.
    virtual std::optional<uint8_t> dataLines() const = 0;
    // True for a peripheral that acts only when the control lines or the data direction
    // change (it takes the data lines at a Strobe edge): the port then tells it of nothing
    // else.
    virtual bool watchesControlOnly() const { return false; }
    virtual std::string dump() const { return {}; }
};

class ParallelPort : public Device {
  public:
    // Registers, by offset from the base.
    enum Register : uint16_t { Data = 0, Status = 1, Control = 2 };
    static constexpr uint16_t Ports = 3;

    // Control register bits.
    enum ControlBit : uint8_t {
        Strobe = 0x01,    // pin inverted
        AutoFeed = 0x02,  // pin inverted
        Init = 0x04,      // not inverted
        SelectIn = 0x08,  // pin inverted
        IrqEnable = 0x10, // interrupt on nAck
        Direction = 0x20, // 1 = data lines are inputs (bidirectional mode only)
    };
    static constexpr uint8_t CableBits = Strobe | AutoFeed | Init | SelectIn;

    // Bidirectional: a PS/2 port, whose direction bit turns the data drivers off so that a
    // data read gives the lines. Standard: a plain port that ignores the direction bit; a
    // data read gives back its own latch.
    enum class Mode { Bidirectional, Standard };

    // `peripheral` may be null: nothing on the cable.
    ParallelPort(uint16_t base, Mode mode, std::unique_ptr<ParallelPeripheral> peripheral);

    const char* name() const override { return "parallel port"; }
    uint16_t read(uint16_t port, Width width) override;
    void write(uint16_t port, uint16_t value, Width width) override;
    std::string dump() const override;

    ParallelPeripheral* peripheral() { return peripheral_.get(); }
    uint8_t dataLatch() const { return data_; }
    uint8_t control() const { return control_; }
    // A standard port keeps no direction bit.
    bool dataInput() const { return (control_ & Direction) != 0; }

  private:
    uint8_t readData() const;
    [[gnu::noinline]] void writeWord(uint16_t port, uint16_t value);
    void tellPeripheral();

    uint16_t base_;
    Mode mode_;
    std::unique_ptr<ParallelPeripheral> peripheral_;
    MemoryBoard* board_; // the peripheral when it is the memory board: called directly
    bool tellEveryWrite_;
    uint8_t controlMask_; // the bits the control register keeps
    uint8_t watched_;     // control bits whose change the peripheral is told of
    uint8_t data_ = 0;
    uint8_t control_ = Init | SelectIn; // as the BIOS leaves a printer port
};

} // namespace pcsim
