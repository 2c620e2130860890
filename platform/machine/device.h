// What every device model shows the machine: its ports, its own events on the virtual clock,
// and a one-line register dump.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace pcsim {

// Virtual time in nanoseconds since the machine started.
using Time = int64_t;
constexpr Time Never = std::numeric_limits<Time>::max();
constexpr Time Microsecond = 1000;
constexpr Time Millisecond = 1000 * Microsecond;
constexpr Time Second = 1000 * Millisecond;

enum class Width { Byte, Word };

class Device {
  public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;

    // Port handlers; `port` is the full port number. Unknown ports answer the bus default.
    virtual uint16_t read(uint16_t port, Width width) = 0;
    virtual void write(uint16_t port, uint16_t value, Width width) = 0;

    // Runs the device's own activity up to `now` (words arriving, blocks ending, ...).
    virtual void advanceTo(Time now) = 0;
    // The earliest time at which advanceTo has something to do; Never when idle. The machine
    // calls it after every port access to the device and after every advanceTo, so a device
    // never has to announce its events itself.
    virtual Time nextEvent() const = 0;

    virtual std::string dump() const { return {}; }
};

// An interrupt request line from a device to the interrupt controllers. Edge-triggered
// controllers latch a rising edge; pulse() is a rise and a fall.
class IrqLine {
  public:
    using Sink = std::function<void(bool level)>;
    void connect(Sink sink) { sink_ = std::move(sink); }
    void set(bool level) {
        if (level == level_)
            return;
        level_ = level;
        if (sink_)
            sink_(level);
    }
    void pulse() {
        set(true);
        set(false);
    }
    bool level() const { return level_; }

  private:
    Sink sink_;
    bool level_ = false;
};

} // namespace pcsim
