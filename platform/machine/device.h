// What every device model shows the machine: its ports, its own events on the virtual clock,
// and a one-line register dump.
#pragma once

#include <cstddef>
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

// The machine's side of the schedule: the earliest device event it will serve. A device's
// Event timers lower it when they are armed, so an event that one device causes in another
// (a command that starts a transfer) is on the schedule at once.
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

// Ticks at an exact rational rate: tick k (k >= 0) comes at origin + k * num / den
// nanoseconds, rounded down or up to a whole nanosecond. Each tick is computed from the
// origin, so nothing drifts however long the clock runs.
class TickClock {
  public:
    enum class Round { Down, Up };
    TickClock() = default;
    TickClock(Time origin, uint64_t num, unsigned __int128 den, Round round)
        : origin_(origin), num_(num), den_(den), up_(round == Round::Up) {}

    Time origin() const { return origin_; }
    Time at(uint64_t k) const {
        const unsigned __int128 n = static_cast<unsigned __int128>(k) * num_;
        return origin_ + static_cast<Time>((up_ ? n + den_ - 1 : n) / den_);
    }
    // The first tick that comes at or after t.
    uint64_t firstAtOrAfter(Time t) const {
        if (t <= origin_)
            return 0;
        const auto d = static_cast<unsigned __int128>(t - origin_);
        // rounded up: k * num > (d - 1) * den; rounded down: k * num >= d * den
        if (up_)
            return static_cast<uint64_t>((d - 1) * den_ / num_) + 1;
        return static_cast<uint64_t>((d * den_ + num_ - 1) / num_);
    }

  private:
    Time origin_ = 0;
    uint64_t num_ = 1;
    unsigned __int128 den_ = 1;
    bool up_ = false;
};

class Device;

// A time at which a device wants advanceTo called: armed once, or periodically on a
// TickClock. A device holds its timers as members; the machine serves them through the
// device (see the contract below).
//   Event: the device's outputs change then (an IRQ edge, a DMA transfer, a key): the
//          machine calls advanceTo at that time, before the program's next operation.
//   Work:  the device has work then that no one sees until its ports are used (a word
//          landing in a FIFO): advanceTo runs before the next access from then on, or with
//          an event that comes first (with one of its own events only, for a device that
//          says setWorkSeenAtPorts).
class Timer {
  public:
    enum Kind { Event, Work };
    Timer(Device& owner, Kind kind);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Once, at `t` (Never: not at all).
    void arm(Time t) { moveTo(t); }
    // At each tick of `clock` from tick `first` on; next() and skipTo() move on along the
    // clock last given. The clock is the device's and lives as long as the timer.
    void armPeriodic(const TickClock& clock, uint64_t first);
    void cancel() {
        if (at_ != Never) // one already cancelled moves nothing
            arm(Never);
    }
    void next() { skipTo(tick_ + 1); }
    void skipTo(uint64_t tick);

    Time when() const { return at_; }
    bool due(Time now) const { return at_ <= now; }
    uint64_t tick() const { return tick_; } // periodic: the tick when() is

  private:
    friend class Device;
    void moveTo(Time t);
    Device& owner_;
    Kind kind_;
    Time at_ = Never;
    const TickClock* clock_ = nullptr;
    uint64_t tick_ = 0;
    Timer* nextOfKind_ = nullptr; // the owner's next timer of this kind
};

// The contract between a device and the machine.
//
// Time. A device never reads a clock of its own: the machine calls advanceTo(now), with a
// non-decreasing `now`, at each of its Event timers, before every write to one of its ports
// (unless its writes take no time: setWritesUntimed), and before a read once any of its
// timers has come. A device whose reads depend on the time (a busy bit that clears after a
// delay) says so with setReadsTimed: then every read comes after advanceTo. advanceTo may
// also come at other times; it does what is due by `now` and re-arms the timers it needs.
//
// Events. The machine serves every Event timer at its own time, before any later operation
// of the program and before time runs past it, whichever device armed it: a device may arm
// another's timer (a write to one that starts the other). A timer armed for the current time
// by a port write is served at the end of that write, so its interrupt is delivered before
// the program's next operation.
//
// Memory. A device that reads or writes simulated memory (a bus master) does each transfer
// at the transfer's own time, armed as an Event (not Work), and in advanceTo(now) it moves
// only the transfers due by `now`. Since the machine serves the event before the program's
// next operation, the device sees memory as the program had left it at that time: a later
// rewrite of the buffer cannot change what it read. It finds the DMA channel as the program
// left it then: a channel masked in between moves nothing.
//
// Adding a device: one class in platform/devices/ deriving from Device (WordFifoDevice for a
// word FIFO read by polling). Its constructor takes its settings record (or its base port),
// its IrqLine and its DMA channels, and its timers are members (Timer, above); its handlers
// decode `port - base`, so it can stand anywhere. Keep the registers as named members and answer
// unknown ports with the bus default. Beside the class stand its settings record, whose member
// initialisers are the defaults, and a DeviceDeclaration (platform/devices/device_declaration.h):
// its PCSIM_ variable, the table of its option keys (key, parser, help line) and the function
// that makes it on the board with its port ranges. Then add the line Declared<ItsDeclaration>()
// to the board table in platform/run/session_board.cpp, where its place in the table is its
// place in the install order; reading the variable and building the board are loops over that
// table. Test it with a machine of its own (platform/tests/board_test.cpp shows how);
// platform/tests/probe_card.* and declared_device_test.cpp show a device added this way.
class Device {
  public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;

    // Port handlers; `port` is the full port number. Unknown ports answer the bus default.
    virtual uint16_t read(uint16_t port, Width width) = 0;
    virtual void write(uint16_t port, uint16_t value, Width width) = 0;

    // Runs the device's own activity up to `now` (words arriving, blocks ending, ...).
    virtual void advanceTo(Time) {}

    // The earliest Event timer.
    Time nextEvent() const { return nextEvent_; }
    // The earliest timer of either kind: before a port access the machine calls advanceTo
    // only from then on, so a busy port costs no call when nothing has come.
    Time due() const { return workNext_ < nextEvent_ ? workNext_ : nextEvent_; }
    // From when the machine calls advanceTo as it serves the events.
    Time serviceDue() const { return workSeenAtPorts_ ? nextEvent_ : due(); }
    // From when a read, and a write, needs advanceTo first.
    Time readDue() const { return readDue_; }
    Time writeDue() const { return writeDue_; }

    // The earliest of its events that a halted program can observe: an interrupt request, a
    // key. A device whose earlier events only move data that it tells of later by an
    // interrupt (a DMA fetch into its FIFO) says so through setQuietUntil. A paced machine
    // sleeps up to it; every event is still served at its own time.
    Time nextVisibleEvent() const { return nextEvent_ > quietUntil_ ? nextEvent_ : quietUntil_; }

    virtual std::string dump() const { return {}; }

    // A device without timers is never due: its advanceTo comes only before its port accesses.
    bool hasTimers() const { return firstEvent_ || firstWork_; }

    // Set by the machine when the device is added.
    void setSchedule(EventSchedule* schedule) {
        schedule_ = schedule;
        if (schedule_)
            schedule_->bringForward(nextEvent_);
    }

  protected:
    Device() = default;
    // Events before `t` change nothing a halted program can see (0: none is hidden).
    void setQuietUntil(Time t) { quietUntil_ = t; }
    // Writes take no time: they need advanceTo only once a timer has come.
    void setWritesUntimed() {
        writesNeedTime_ = false;
        updateDue();
    }
    // Reads depend on the time: each one comes after advanceTo.
    void setReadsTimed() {
        readsNeedTime_ = true;
        updateDue();
    }
    // Its Work shows only at its ports (words in a FIFO): the events of other devices leave
    // it for the next access.
    void setWorkSeenAtPorts() { workSeenAtPorts_ = true; }

  private:
    friend class Timer;
    static constexpr Time Always = std::numeric_limits<Time>::min();

    void addTimer(Timer& timer) {
        Timer*& first = timer.kind_ == Timer::Event ? firstEvent_ : firstWork_;
        timer.nextOfKind_ = first;
        first = &timer;
    }
    static Time earliestOf(const Timer* timer) {
        Time t = Never;
        for (; timer; timer = timer->nextOfKind_)
            t = timer->at_ < t ? timer->at_ : t;
        return t;
    }
    // A timer moved from `was` to its new time. A device's only timer of a kind (the
    // receiver card's arrivals, on every word) takes the short way; events are out of line,
    // so that the paths that arm one (a FIFO emptied) stay small where they are inlined.
    void timerMoved(const Timer& timer, Time was) {
        const Time t = timer.at_;
        if (timer.kind_ != Timer::Work) {
            eventMoved(t, was);
            return;
        }
        if (!timer.nextOfKind_ && &timer == firstWork_)
            workNext_ = t;
        else if (t <= workNext_)
            workNext_ = t;
        else if (was == workNext_)
            workNext_ = earliestOf(firstWork_);
        updateDue();
    }
    [[gnu::noinline]] void eventMoved(Time t, Time was) {
        if (t <= nextEvent_)
            nextEvent_ = t;
        else if (was == nextEvent_)
            nextEvent_ = earliestOf(firstEvent_);
        if (schedule_)
            schedule_->bringForward(nextEvent_);
        updateDue();
    }
    void updateDue() {
        const Time earliest = due();
        readDue_ = readsNeedTime_ ? Always : earliest;
        writeDue_ = writesNeedTime_ ? Always : earliest;
    }

    Time nextEvent_ = Never;
    Time workNext_ = Never;
    Time readDue_ = Never; // read on every access
    Time writeDue_ = Always;
    Time quietUntil_ = 0;
    bool readsNeedTime_ = false;
    bool writesNeedTime_ = true;
    bool workSeenAtPorts_ = false;
    EventSchedule* schedule_ = nullptr;
    Timer* firstEvent_ = nullptr; // each kind's timers, linked
    Timer* firstWork_ = nullptr;
};

inline Timer::Timer(Device& owner, Kind kind) : owner_(owner), kind_(kind) {
    owner_.addTimer(*this);
}

inline void Timer::moveTo(Time t) {
    const Time was = at_;
    at_ = t;
    owner_.timerMoved(*this, was);
}

inline void Timer::armPeriodic(const TickClock& clock, uint64_t first) {
    clock_ = &clock;
    skipTo(first);
}

inline void Timer::skipTo(uint64_t tick) {
    tick_ = tick;
    moveTo(clock_ ? clock_->at(tick) : Never);
}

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
