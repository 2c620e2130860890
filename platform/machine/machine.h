// The simulated PC: one virtual clock, the port bus, the 8259 pair and the vector table, the
// BIOS tick count and its handler, physical memory with the DOS arena, and the BIOS keyboard
// buffer.
#pragma once

#include "device.h"
#include "interrupts.h"
#include "keyboard_buffer.h"
#include "machine_settings.h"
#include "memory.h"
#include "pacer.h"
#include "port_bus.h"
#include "word_fifo_device.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

// Thrown when a program waits for a key that can never come.
struct KeyboardClosed {};

// Thrown at the first operation boundary outside an interrupt routine after the host asked
// the program to stop (a signal); thrown once per run.
struct StopRequested {
    int signal;
};

class Machine : private EventSchedule {
  public:
    // Costs of operations in virtual time.
    static constexpr Time PortCost = Microsecond;
    static constexpr Time KeyPollCost = 3 * Microsecond;
    static constexpr Time MemoryReadCost = 100; // one instruction's worth
    static constexpr size_t TypeAheadSize = KeyboardBuffer::Size;
    // Realtime, while the program works, the virtual clock stays within this of the wall
    // clock, ahead or behind: pacing points come at most twice this apart in virtual time,
    // and a sleep there lets the wall clock run ahead by the window less PaceMargin (the
    // host may wake that much late). While the program idles, the host sleeps until the next
    // event the program can observe, or until the terminal has input.
    static constexpr Time PaceWindow = 4 * Millisecond;
    static constexpr Time PaceMargin = 250 * Microsecond;
    // With a terminal in fast mode, the pacing points (which read it) come this far apart; a
    // key poll reads it when it was not read for this long.
    static constexpr Time PaceInterval = 4 * Millisecond;
    // BIOS data area.
    static constexpr uint32_t TickCountAddress = SystemMemory::TickCountAddress;
    static constexpr uint32_t MidnightFlagAddress = SystemMemory::MidnightFlagAddress;

    explicit Machine(const MachineSettings& settings);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineSettings& settings() const { return settings_; }

    // ---- clock
    Time now() const { return now_; }
    // Lets `duration` of virtual time pass, serving device events (and interrupts, when
    // enabled) on the way; the cost of every operation goes through here.
    void spend(Time duration);
    // A halted CPU: time runs to the next device event. Inside an interrupt routine it
    // returns at once: time runs there only through the routine's own operations, so its waits
    // are bounded by poll counts.
    void idle();
    // The program's own operations (port accesses outside interrupt routines, file and
    // console operations): a key poll that finds this unchanged since the last poll knows
    // that the program did nothing in between.
    uint64_t programWork() const {
        return bus_.accesses() - interrupts_.handlerAccesses(bus_.accesses()) + otherProgramWork_;
    }
    void noteProgramWork() { ++otherProgramWork_; }
    // A stop request from the host (a signal number, 0 = none), polled at operation
    // boundaries; see StopRequested.
    void setStopFlag(const volatile int* flag) { stopFlag_ = flag; }
    // Set by the host when the program was stopped and continued (SIGCONT): the time it
    // stood still is raced through only up to StopCatchUp; a device that ran on meanwhile
    // (a capture device) has dropped what it could not hold.
    void setResumeFlag(volatile int* flag) { pacer_.setResumeFlag(flag); }
    static constexpr Time StopCatchUp = Pacer::StopCatchUp;
    void checkStop();
    // Seconds the virtual clock is ahead of (+) or behind (-) the wall clock (realtime).
    double paceError() const { return (now_ - pacer_.wallNow(now_)) / 1e9; }
    // The largest lead of the virtual clock over the wall clock, and its largest lag behind
    // it, seen at the pacing points (seconds).
    double worstLead() const { return pacer_.worstLead() / 1e9; }
    double worstLag() const { return pacer_.worstLag() / 1e9; }
    double wallSeconds() const { return pacer_.wallTime(now_) / 1e9; }
    // The host sleeps realtime pacing took so far.
    uint64_t sleeps() const { return pacer_.sleeps(); }

    // ---- port bus
    void attach(Device& device, uint16_t firstPort, uint16_t lastPort);
    // Reads of this attached device's data and status ports are served inline, without a
    // virtual call: for the one device whose reads are a capture's hot path (the board names
    // it). Every other device's reads go through read().
    void serveInline(WordFifoDevice& device) { bus_.serveInline(device); }
    void addDevice(Device& device); // a device with events but no ports
    void addDevice(std::unique_ptr<Device> device) {
        addDevice(*device);
        own(std::move(device));
    }
    void own(std::unique_ptr<Device> device) { owned_.push_back(std::move(device)); }
    [[gnu::always_inline]] uint16_t in(uint16_t port, Width width);
    void out(uint16_t port, uint16_t value, Width width);

    // ---- interrupts
    InterruptHandler vector(uint8_t n) const { return interrupts_.vector(n); }
    void setVector(uint8_t n, InterruptHandler handler) { interrupts_.setVector(n, handler); }
    bool interruptFlag() const { return interrupts_.interruptFlag(); }
    void setInterruptFlag(bool on);
    bool inHandler() const { return interrupts_.inHandler(); }
    IrqLine& irq(unsigned line) { return interrupts_.irq(line); }
    Pic8259& masterPic() { return interrupts_.master(); }
    Pic8259& slavePic() { return interrupts_.slave(); }
    // The vectors a program found at start; handlers that differ at its end are its own.
    const VectorTable& startVectors() const { return interrupts_.startVectors(); }
    std::vector<std::string> vectorsLeftToProgram() const;
    static bool IsBiosHandler(InterruptHandler h);

    // ---- memory
    PhysicalMemory& memory() { return memory_.physical(); }
    DosArena& arena() { return memory_.arena(); }
    uint32_t tickCount() const { return memory_.tickCount(); }

    // ---- keyboard
    bool keyWaiting(); // the type-ahead buffer; costs a key poll
    char takeKey();    // waits (idling) for a key
    // Line input from the keyboard: the terminal that gives the keys is standard input, so
    // keys and typed lines share the type-ahead buffer.
    bool linesFromKeyboard() const { return keys_.typesLines(); }
    // The next key for a typed line: waits on the host with virtual time standing still, as
    // the PC waits inside DOS line input. A stop request ends the wait; KeyboardClosed when
    // the terminal hangs up.
    char waitTypedKey();
    // False once the script is used up and no terminal is there: a wait for a key would
    // last forever.
    bool keysCanCome() const { return keys_.canCome(); }
    void pushKey(char c) { keys_.push(c); } // as if typed
    void setKeySource(std::unique_ptr<KeySource> source);
    size_t keysWaiting() const { return keys_.size(); }

    // ---- trace
    void setTrace(std::FILE* file) { bus_.setTrace(file); }

  private:
    void serviceEvents();
    // Out of line: the capture routines inline the port reads, and this is their rare path.
    [[gnu::noinline]] void serveEventsUpTo(Time t);
    // The time of the access, once the events before it are served.
    Time advanceForAccess() {
        bus_.countAccess(); // those of handlers are taken off in programWork()
        const Time t = now_ + PortCost;
        if (t < next_) [[likely]] {
            now_ = t;
            return t;
        }
        serveEventsUpTo(t);
        return now_;
    }
    // A read of a port other than the inline device's two: out of line, for the reads that
    // are inlined stay small.
    [[gnu::noinline]] uint16_t readDevice(uint16_t port, Width width, Time now);
    // The read's trace line and the interrupts due after it.
    [[gnu::noinline]] void finishRead(uint16_t port, uint16_t value, Width width, Time now);
    void recomputeNextEvent();
    void placeCheckpoint();
    [[gnu::noinline]] void deliverInterrupts();
    Time pace();
    void scheduleCheckpoint();
    Time checkpointAfter(Time at, Time lead) const;
    bool sleepFor(Time duration);
    void waitForEvent();
    void readKeys(); // the key source into the type-ahead buffer

    MachineSettings settings_;
    Time now_ = 0;
    Time nextCheckpoint_ = Never; // realtime pacing and terminal polling
    Pacer pacer_;
    Time sleptTo_ = -1; // the visible event an idle sleep last waited for

    std::vector<Device*> devices_; // those with timers
    std::vector<std::unique_ptr<Device>> owned_;
    PortBus bus_;

    InterruptController interrupts_;

    SystemMemory memory_;

    KeyboardBuffer keys_;

    uint64_t otherProgramWork_ = 0; // file and console operations, by noteProgramWork
    const volatile int* stopFlag_ = nullptr;
    bool stopRaised_ = false;
};

// Reads are the hot path of every capture: kept here so that callers inline them, with the
// FIFO device's reads inlined too.
inline uint16_t Machine::in(uint16_t port, Width width) {
    const Time now = advanceForAccess();
    uint16_t value;
    if (port == bus_.inlineStatusPort() || port == bus_.inlineDataPort()) [[likely]] {
        WordFifoDevice& fifo = *bus_.inlineDevice();
        if (fifo.readDue() <= now)
            fifo.advanceTo(now);
        value = port == bus_.inlineStatusPort() ? fifo.readStatus() : fifo.readData();
    } else {
        value = readDevice(port, width, now);
    }
    if (width == Width::Byte)
        value &= 0xFF;
    if (bus_.tracing() || interrupts_.deliverable()) [[unlikely]]
        finishRead(port, value, width, now);
    return value;
}

// Writes to a port without timed behaviour (a parallel port) are as light: no advanceTo
// while nothing is due.
inline void Machine::out(uint16_t port, uint16_t value, Width width) {
    advanceForAccess();
    if (width == Width::Byte)
        value &= 0xFF;
    if (bus_.tracing())
        bus_.trace(now_, "out", port, value, width);
    if (Device* d = bus_.deviceAt(port)) {
        if (d->writeDue() <= now_)
            d->advanceTo(now_); // a write may start something timed from now
        d->write(port, value, width);
        if (next_ <= now_) // the write started something that is due now: serve it now
            serveEventsUpTo(now_);
    }
    if (interrupts_.deliverable()) [[unlikely]]
        deliverInterrupts();
}

// The machine the running program's platform calls go to.
Machine& CurrentMachine();
bool HaveMachine();
void SetCurrentMachine(Machine* machine);

} // namespace pcsim
