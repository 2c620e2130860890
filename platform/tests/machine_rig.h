// A bare simulated PC in the test process: the machine with the BIOS timer on IRQ 0 and
// nothing else on its bus, in fast mode unless a test asks otherwise, made the current
// machine for the interrupt routines. The machine's own tests build this, not a session.
#pragma once

#include "platform/machine/bios_timer.h"
#include "platform/machine/machine.h"

#include <memory>

namespace toolkit_test {

class MachineRig {
  public:
    explicit MachineRig(pcsim::MachineSettings settings = Fast()) : machine_(settings) {
        machine_.addDevice(std::make_unique<pcsim::BiosTimer>(machine_.irq(0)));
        pcsim::SetCurrentMachine(&machine_);
    }
    ~MachineRig() { pcsim::SetCurrentMachine(nullptr); }
    MachineRig(const MachineRig&) = delete;
    MachineRig& operator=(const MachineRig&) = delete;

    static pcsim::MachineSettings Fast() {
        pcsim::MachineSettings settings;
        settings.speed = pcsim::Speed::Fast;
        settings.startTicks = 0;
        return settings;
    }

    pcsim::Machine& operator*() { return machine_; }
    pcsim::Machine* operator->() { return &machine_; }

  private:
    pcsim::Machine machine_;
};

// Byte accesses to the current machine's ports, as a program (or its interrupt routine) makes
// them.
inline uint8_t PortIn(uint16_t port) {
    return static_cast<uint8_t>(pcsim::CurrentMachine().in(port, pcsim::Width::Byte));
}
inline void PortOut(uint16_t port, uint8_t value) {
    pcsim::CurrentMachine().out(port, value, pcsim::Width::Byte);
}

} // namespace toolkit_test
