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

    // The earliest time at which the device's outputs change (an interrupt line, a key);
    // Never when nothing is coming. The device keeps it up to date with setNextEvent; the
    // machine reads it after every port access and every advanceTo.
    Time nextEvent() const { return nextEvent_; }
    // The earliest time at which advanceTo has anything to do, visible or not (a word
    // arriving in a FIFO): before a port access the machine calls advanceTo only from then on,
    // so a busy port costs no call when nothing is due.
    Time due() const { return due_ < nextEvent_ ? due_ : nextEvent_; }

    virtual std::string dump() const { return {}; }

  protected:
    void setNextEvent(Time t) { nextEvent_ = t; }
    void setDue(Time t) { due_ = t; }

  private:
    Time nextEvent_ = Never;
    Time due_ = Never;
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
