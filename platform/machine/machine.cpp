#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pcsim {

namespace {

Machine* current = nullptr;

// The BIOS's own handlers.
void BiosIret() {}

void BiosTimerTick() {
    Machine& m = CurrentMachine();
    PhysicalMemory& mem = m.memory();
    uint32_t ticks = mem.dword(Machine::TickCountAddress) + 1;
    if (ticks >= TicksPerDay) { // midnight: the count restarts, the flag tells DOS
        ticks = 0;
        mem.setByte(Machine::MidnightFlagAddress, 1);
    }
    mem.setDword(Machine::TickCountAddress, ticks);
    m.out(MasterPicPort, NonSpecificEoi, Width::Byte);
}

void BiosMasterIrq() {
    CurrentMachine().out(MasterPicPort, NonSpecificEoi, Width::Byte);
}

void BiosSlaveIrq() {
    Machine& m = CurrentMachine();
    m.out(SlavePicPort, NonSpecificEoi, Width::Byte);
    m.out(MasterPicPort, NonSpecificEoi, Width::Byte);
}

VectorTable BiosVectors() {
    VectorTable vectors;
    vectors.fill(&BiosIret);
    vectors[0x08] = &BiosTimerTick;
    for (int n = 0x09; n <= 0x0F; ++n)
        vectors[n] = &BiosMasterIrq;
    for (int n = 0x70; n <= 0x77; ++n)
        vectors[n] = &BiosSlaveIrq;
    return vectors;
}

} // namespace

Machine::Machine(const MachineSettings& settings)
    : settings_(settings), pacer_(settings.speed == Speed::Realtime),
      memory_(settings.startTicks.value_or(0) % TicksPerDay), keys_(settings.keys) {
    attach(interrupts_.masterPorts(), MasterPicPort, MasterPicPort + 1);
    attach(interrupts_.slavePorts(), SlavePicPort, SlavePicPort + 1);
    interrupts_.setStartVectors(BiosVectors());

    addDevice(keys_.script());
    scheduleCheckpoint();
}

Machine::~Machine() {
    if (current == this)
        current = nullptr;
}

bool Machine::IsBiosHandler(InterruptHandler h) {
    return h == &BiosIret || h == &BiosTimerTick || h == &BiosMasterIrq || h == &BiosSlaveIrq;
}

std::vector<std::string> Machine::vectorsLeftToProgram() const {
    std::vector<std::string> lines;
    for (int n = 0; n < 256; ++n) {
        const InterruptHandler h = interrupts_.vectors()[n];
        if (h != interrupts_.startVectors()[n] && !IsBiosHandler(h)) {
            char text[80];
            std::snprintf(text, sizeof text, "vector %02Xh left pointing at the program's code", n);
            lines.emplace_back(text);
        }
    }
    return lines;
}

// ---------------------------------------------------------------- clock

void Machine::scheduleCheckpoint() {
    bool wanted = settings_.speed == Speed::Realtime || keys_.source() != nullptr;
    nextCheckpoint_ = wanted ? now_ + PaceInterval : Never;
}

void Machine::recomputeNextEvent() {
    Time next = Never;
    for (Device* d : devices_)
        next = std::min(next, d->nextEvent());
    deviceNext_ = next > now_ ? next : now_ + 1;
    placeCheckpoint();
}

void Machine::placeCheckpoint() {
    next_ = std::min(deviceNext_, nextCheckpoint_ > now_ ? nextCheckpoint_ : now_ + 1);
}

// A checkpoint alone touches no device: the devices see the same calls at the same times
// with checkpoints or without, so a realtime run is a fast one.
void Machine::serviceEvents() {
    if (nextCheckpoint_ <= now_) {
        const Time next = settings_.speed == Speed::Realtime ? pace() : now_ + PaceInterval;
        if (keys_.source())
            readKeys();
        nextCheckpoint_ = next;
    }
    if (deviceNext_ <= now_) {
        for (Device* d : devices_)
            if (d->serviceDue() <= now_)
                d->advanceTo(now_);
        recomputeNextEvent();
    } else {
        placeCheckpoint();
    }
    checkStop();
}

void Machine::checkStop() {
    if (stopFlag_ && *stopFlag_ != 0 && !stopRaised_ && !interrupts_.inHandler()) {
        stopRaised_ = true;
        throw StopRequested{*stopFlag_};
    }
}

// True when the terminal had input first, or a signal came.
bool Machine::sleepFor(Time duration) {
    bool hungUp = false;
    const bool woken = pacer_.sleepFor(duration, keys_.waitDescriptor(), hungUp);
    if (hungUp)
        keys_.noteHangUp();
    return woken;
}

// The next pacing point after virtual time `at`, when the virtual clock then leads the wall
// clock by `lead` (negative: lags it): where it would lead by the window, at most twice the
// window on.
Time Machine::checkpointAfter(Time at, Time lead) const {
    return at + PaceWindow + std::clamp<Time>(-lead, 0, PaceWindow);
}

// A pacing point of a working program: one clock read. Unless the virtual clock lags by
// about the window already, the host sleeps until it does; the next point is where it would
// lead by the window. Keys that come meanwhile are taken at once; the sleep goes on.
Time Machine::pace() {
    const Time wall = pacer_.wallNow(now_);
    const Time ahead = now_ - wall;
    pacer_.noteLead(ahead);
    const Time lagged = -(PaceWindow - PaceMargin);
    if (ahead <= lagged)
        return checkpointAfter(now_, ahead);
    const Time wakeAt = wall + ahead - lagged;
    for (Time left = wakeAt - wall; sleepFor(left);) {
        if (keys_.source())
            readKeys();
        if (stopFlag_ && *stopFlag_ != 0)
            break;
        left = wakeAt - pacer_.wallNow(now_);
    }
    return checkpointAfter(now_, lagged);
}

// A halted program in realtime: nothing it can see changes before the next event it can
// observe, so the host sleeps until that event's time, or until the terminal has input. The
// events on the way are served as they fall due, without a wait each; the next pacing point
// is a window after the event, or at once when keys or a signal came. With no terminal to
// watch the sleep is to the event's wall time and reads no clock; a wait for an event slept
// to already sleeps no more.
void Machine::waitForEvent() {
    Time visible = Never;
    for (Device* d : devices_)
        visible = std::min(visible, d->nextVisibleEvent());
    if (visible == Never || visible <= sleptTo_)
        return;    // the pacing points go on
    Time lead = 0; // at the event, once slept to it
    bool woken;
    if (keys_.waitDescriptor() < 0 && !pacer_.resumePending()) {
        woken = pacer_.sleepUntil(visible);
    } else {
        lead = visible - pacer_.wallNow(now_);
        woken = lead > 0 && sleepFor(lead);
    }
    if (woken) {
        nextCheckpoint_ = std::max(now_ + 1, std::min(pacer_.wallNow(now_), visible));
    } else {
        sleptTo_ = visible;
        nextCheckpoint_ = checkpointAfter(visible, std::min<Time>(lead, 0));
    }
    placeCheckpoint();
}

void Machine::spend(Time duration) {
    Time target = now_ + duration;
    if (interrupts_.deliverable())
        deliverInterrupts();
    while (next_ <= target) {
        now_ = std::max(now_, next_);
        serviceEvents();
        deliverInterrupts();
    }
    now_ = std::max(now_, target); // a handler run on the way may have gone past it
}

void Machine::idle() {
    if (interrupts_.inHandler())
        return; // a handler's waits are bounded by its own poll counts
    if (settings_.speed == Speed::Realtime)
        waitForEvent();
    spend(std::max<Time>(next_ - now_, 1));
}

// ---------------------------------------------------------------- ports

void Machine::attach(Device& device, uint16_t firstPort, uint16_t lastPort) {
    if (bus_.attach(device, firstPort, lastPort))
        addDevice(device);
}

void Machine::addDevice(Device& device) {
    // Only a device with timers is ever due: the others are left out of the event scans.
    if (device.hasTimers() &&
        std::find(devices_.begin(), devices_.end(), &device) == devices_.end())
        devices_.push_back(&device);
    device.setSchedule(this);
    recomputeNextEvent();
}

uint16_t Machine::readDevice(uint16_t port, Width width, Time now) {
    Device* d = bus_.deviceAt(port);
    if (!d)
        return 0xFFFF;
    if (d->readDue() <= now)
        d->advanceTo(now);
    return d->read(port, width);
}

void Machine::finishRead(uint16_t port, uint16_t value, Width width, Time now) {
    if (bus_.tracing())
        bus_.trace(now, "in", port, value, width);
    if (interrupts_.deliverable())
        deliverInterrupts();
}

void Machine::serveEventsUpTo(Time t) {
    // Events up to the access are served, interrupts wait for its end.
    while (next_ <= t) {
        now_ = std::max(now_, next_);
        serviceEvents();
    }
    now_ = std::max(now_, t);
}

// ---------------------------------------------------------------- interrupts

void Machine::setInterruptFlag(bool on) {
    interrupts_.setInterruptFlag(on);
    if (interrupts_.deliverable())
        deliverInterrupts();
}

void Machine::deliverInterrupts() {
    interrupts_.deliver(bus_);
}

// ---------------------------------------------------------------- keyboard

void Machine::setKeySource(std::unique_ptr<KeySource> source) {
    keys_.setSource(std::move(source));
    scheduleCheckpoint();
    recomputeNextEvent();
}

// The terminal is read at the pacing points (PaceInterval apart in fast mode, at most twice
// PaceWindow in realtime, and at once when a wait saw input), and by a poll only when it was
// not read for PaceInterval: a polling loop would otherwise read it thousands of times a
// second.
bool Machine::keyWaiting() {
    spend(KeyPollCost);
    checkStop();
    if (!keys_.empty())
        return true;
    if (keys_.source() && now_ - keys_.lastRead() >= PaceInterval)
        readKeys();
    return !keys_.empty();
}

void Machine::readKeys() {
    keys_.read(now_);
}

char Machine::takeKey() {
    while (keys_.empty()) {
        keys_.poll();
        if (!keys_.empty())
            break;
        if (!keys_.canCome())
            throw KeyboardClosed{};
        idle();
    }
    return keys_.take();
}

char Machine::waitTypedKey() {
    while (keys_.empty()) {
        checkStop();
        if (!keys_.source())
            throw KeyboardClosed{};
        if (!keys_.poll() && !keys_.wait())
            throw KeyboardClosed{};
    }
    return keys_.take();
}

// ---------------------------------------------------------------- current machine

Machine& CurrentMachine() {
    return *current;
}
bool HaveMachine() {
    return current != nullptr;
}
void SetCurrentMachine(Machine* machine) {
    current = machine;
}

} // namespace pcsim
