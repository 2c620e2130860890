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

// The largest clock offset, in parts per million, a device's own clock may have.
constexpr int MaxPpm = 100000;

enum class Width { Byte, Word };

// The machine's side of the schedule: the earliest device event it will serve. Devices lower
// it through Device::setNextEvent, so an event a port write starts (a command that starts a
// transfer) is on the schedule at once.
class EventSchedule {
  public:
    Time next() const { return next_; }
    void bringForward(Time t) {
        if (t < next_)
            next_ = t;
        if (t < deviceNext_)
            deviceNext_ = t;
    }

  protected:
    Time next_ = Never;       // the devices' events and the machine's own checkpoints
    Time deviceNext_ = Never; // the devices' alone
};

// The contract between a device and the machine.
//
// Time. The machine calls advanceTo(now) with a non-decreasing `now`: before every write to
// one of the device's ports (unless the device said its writes need no time), before a read
// or such a write once now has reached the device's due() time, and when it serves the
// device's next event. A device never reads a clock of its own; one whose
// reads depend on the time (a busy bit that clears after a delay) keeps due() in the past.
//
// Events. nextEvent() is the earliest time at which the device's outputs change (an IRQ
// edge, a DMA request, a key). The device keeps it current with setNextEvent in its own port
// handlers and in advanceTo; no device sets another's events. The machine serves every event
// at its own time, before any later operation of the program and before time runs past it.
// An event caused at the current time by a port write is served at the end of that write, so
// its interrupt is delivered before the program's next operation.
//
// Memory. A device that reads or writes simulated memory (a bus master) does each transfer
// at the transfer's own time: it announces that time through setNextEvent (not setDue), and
// in advanceTo(now) it moves only the transfers due by `now`. Since the machine serves the
// event before the program's next operation, the device sees memory as the program had left
// it at that time: a later rewrite of the buffer cannot change what it read. It finds the DMA
// channel as the program left it then: a channel masked in between moves nothing.
//
// Adding a device: one class in platform/devices/ deriving from Device (WordFifoDevice for a
// word FIFO read by polling). Its constructor takes its base port, its IrqLine and its DMA
// channels; its handlers decode `port - base`, so it can stand anywhere. Keep the registers as
// named members and answer unknown ports with the bus default; a setting of its own is one
// more entry of config.cpp's table of variables. Then add one line for it to the board in
// Session::buildBoard (its port ranges, and inline reads only for the capture's hot path), and test
// it with a machine of its own (platform/tests/board_test.cpp shows how).
class Device {
  public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;

    // Port handlers; `port` is the full port number. Unknown ports answer the bus default.
    virtual uint16_t read(uint16_t port, Width width) = 0;
    virtual void write(uint16_t port, uint16_t value, Width width) = 0;

    // Runs the device's own activity up to `now` (words arriving, blocks ending, ...).
    virtual void advanceTo(Time now) = 0;

    Time nextEvent() const { return nextEvent_; }
    // The earliest time at which advanceTo has anything to do, visible or not (a word
    // arriving in a FIFO that no one is looking at): before a port access the machine calls
    // advanceTo only from then on, so a busy port costs no call when nothing is due. Work
    // that others can see (an output line, memory) is an event, not only due.
    Time due() const { return earliest_; }

    // The earliest of its events that a halted program can observe: an interrupt request, a
    // key. A device whose earlier events only move data that it tells of later by an
    // interrupt (a DMA fetch into its FIFO) says so through setQuietUntil. A paced machine
    // sleeps up to it; every event is still served at its own time.
    Time nextVisibleEvent() const { return nextEvent_ > quietUntil_ ? nextEvent_ : quietUntil_; }
    // The time from which a write to the device needs advanceTo first: at once (the
    // default: a write may start something timed from now), or, for a device whose writes
    // take no time (setWritesUntimed), its due() time.
    Time writeDue() const { return writeDue_; }

    virtual std::string dump() const { return {}; }

    // Set by the machine when the device is added.
    void setSchedule(EventSchedule* schedule) {
        schedule_ = schedule;
        if (schedule_)
            schedule_->bringForward(nextEvent_);
    }

  protected:
    void setNextEvent(Time t) {
        nextEvent_ = t;
        earliest_ = due_ < t ? due_ : t;
        if (!writesNeedTime_)
            writeDue_ = earliest_;
        if (schedule_)
            schedule_->bringForward(t);
    }
    void setDue(Time t) {
        due_ = t;
        earliest_ = t < nextEvent_ ? t : nextEvent_;
        if (!writesNeedTime_)
            writeDue_ = earliest_;
    }
    // Events before `t` change nothing a halted program can see (0: none is hidden).
    void setQuietUntil(Time t) { quietUntil_ = t; }
    void setWritesUntimed() {
        writesNeedTime_ = false;
        writeDue_ = earliest_;
    }

  private:
    Time nextEvent_ = Never;
    Time due_ = Never;
    Time earliest_ = Never; // the smaller of the two, read on every access
    Time quietUntil_ = 0;
    bool writesNeedTime_ = true;
    Time writeDue_ = std::numeric_limits<Time>::min();
    EventSchedule* schedule_ = nullptr;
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
