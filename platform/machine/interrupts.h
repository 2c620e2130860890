// Interrupt delivery: the sixteen request lines into the 8259 pair (the slave cascaded on the
// master's line 2), the CPU's interrupt flag, the vector table, and the routines' share of the
// port accesses.
#pragma once

#include "device.h"
#include "pic8259.h"
#include "port_bus.h"

#include <array>
#include <cstdint>

namespace pcsim {

using InterruptHandler = void (*)();
using VectorTable = std::array<InterruptHandler, 256>;

class InterruptController {
  public:
    // The controllers as the BIOS leaves them: the timer, keyboard and cascade unmasked.
    InterruptController();
    InterruptController(const InterruptController&) = delete;
    InterruptController& operator=(const InterruptController&) = delete;

    IrqLine& irq(unsigned line) { return lines_[line & 15]; }
    Pic8259& master() { return master_; }
    Pic8259& slave() { return slave_; }
    // The controllers' command and mask ports, for the bus.
    Device& masterPorts() { return masterPorts_; }
    Device& slavePorts() { return slavePorts_; }

    InterruptHandler vector(uint8_t n) const { return vectors_[n]; }
    void setVector(uint8_t n, InterruptHandler handler) { vectors_[n] = handler; }
    // The table a program finds at its start.
    void setStartVectors(const VectorTable& table) { vectors_ = startVectors_ = table; }
    const VectorTable& vectors() const { return vectors_; }
    const VectorTable& startVectors() const { return startVectors_; }

    bool interruptFlag() const { return interruptFlag_; }
    void setInterruptFlag(bool on) {
        interruptFlag_ = on;
        updateDeliverable();
    }
    bool inHandler() const { return inHandler_; }
    // A request is up, the flag is set and no routine runs: deliver() has work. Kept current
    // wherever the three change, so that a port access tests one flag.
    bool deliverable() const { return deliverable_; }
    // Runs the routines of the requests the controllers give, one after the other, each with
    // the flag clear; the bus counts their accesses.
    void deliver(const PortBus& bus);
    // Of `accesses` port accesses, those interrupt routines made.
    uint64_t handlerAccesses(uint64_t accesses) const {
        return handlerAccesses_ + (inHandler_ ? accesses - handlerStartAccesses_ : 0);
    }

  private:
    class Ports : public Device {
      public:
        explicit Ports(Pic8259& pic) : pic_(pic) { setWritesUntimed(); }
        const char* name() const override { return "pic"; }
        uint16_t read(uint16_t port, Width) override { return pic_.read(port & 1); }
        void write(uint16_t port, uint16_t value, Width) override {
            pic_.write(port & 1, static_cast<uint8_t>(value));
        }
        std::string dump() const override { return pic_.dump(); }

      private:
        Pic8259& pic_;
    };
    int acknowledge(); // the vector of the request to serve, -1 for none
    void updateDeliverable() { deliverable_ = intr_ && interruptFlag_ && !inHandler_; }

    std::array<IrqLine, 16> lines_;
    Pic8259 master_{Pic8259::Role::Master, 0x08};
    Pic8259 slave_{Pic8259::Role::Slave, 0x70};
    Ports masterPorts_{master_};
    Ports slavePorts_{slave_};
    VectorTable vectors_{};
    VectorTable startVectors_{};
    bool interruptFlag_ = true;
    bool inHandler_ = false;
    bool intr_ = false; // the master's output
    bool deliverable_ = false;
    uint64_t handlerAccesses_ = 0;      // those made by interrupt routines that have ended
    uint64_t handlerStartAccesses_ = 0; // the bus's count when the running routine started
};

} // namespace pcsim
