// Ports, interrupt vectors and the interrupt flag, the BIOS tick word and the idle pass.
#include "dos.h"
#include "machine.h"

namespace dos {

using pcsim::CurrentMachine;
using pcsim::Width;

// Forwards port, vector, interrupt-flag and idle calls to the current machine and keeps no state
// here. The vector calls and the tick read also spend simulated time, each before it touches the
// machine's state.
uint8_t PortInByte(uint16_t port) {
    return static_cast<uint8_t>(CurrentMachine().in(port, Width::Byte));
}
uint16_t PortInWord(uint16_t port) {
    return CurrentMachine().in(port, Width::Word);
}
void PortOutByte(uint16_t port, uint8_t value) {
    CurrentMachine().out(port, value, Width::Byte);
}

InterruptHandler GetIntVec(uint8_t vector) {
    CurrentMachine().spend(pcsim::Machine::PortCost);
    return CurrentMachine().vector(vector);
}
void SetIntVec(uint8_t vector, InterruptHandler handler) {
    CurrentMachine().spend(pcsim::Machine::PortCost);
    CurrentMachine().setVector(vector, handler);
}
void DisableInterrupts() {
    CurrentMachine().setInterruptFlag(false);
}
void EnableInterrupts() {
    CurrentMachine().setInterruptFlag(true);
}

uint16_t BiosTickWord() {
    pcsim::Machine& m = CurrentMachine();
    // Charged before the load, so the word returned already shows what changed in memory while
    // that time ran.
    m.spend(pcsim::Machine::MemoryReadCost);
    return m.memory().word(pcsim::Machine::TickCountAddress);
}

void Idle() {
    CurrentMachine().idle();
}

} // namespace dos
