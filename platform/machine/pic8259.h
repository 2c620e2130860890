// Intel 8259A programmable interrupt controller, edge-triggered, fixed priority.
#pragma once

#include "device.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pcsim {

// The pair's command ports; each one's data (mask) port is the next.
constexpr uint16_t MasterPicPort = 0x20;
constexpr uint16_t SlavePicPort = 0xA0;
constexpr uint8_t NonSpecificEoi = 0x20; // OCW2 to the command port

class Pic8259 {
  public:
    enum class Role { Master, Slave };

    // `vectorBase` is what the BIOS programs with ICW2 (0x08 master, 0x70 slave).
    Pic8259(Role role, uint8_t vectorBase);

    // Register access: offset 0 = command (ICW1, OCW2, OCW3), 1 = data (ICW2-4, OCW1).
    uint8_t read(unsigned offset) const;
    void write(unsigned offset, uint8_t value);

    // Request input `line` (0-7); a rising edge latches the request.
    void setInput(unsigned line, bool level);

    // The INT output: a request that is unmasked and above every line in service.
    bool output() const { return output_; }
    void onOutputChange(std::function<void(bool)> sink) { outputSink_ = std::move(sink); }

    // Interrupt acknowledge: the highest pending line moves from IRR to ISR; returns the line.
    int acknowledge();
    uint8_t vectorFor(unsigned line) const { return static_cast<uint8_t>(vectorBase_ + line); }

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }
    Role role() const { return role_; }
    std::string dump() const;

  private:
    enum Ocw2 : uint8_t { SpecificEoi = 0x60 };
    enum Icw1 : uint8_t { Icw1Init = 0x10, Icw1NeedIcw4 = 0x01, Icw1Single = 0x02 };
    enum Ocw3 : uint8_t { Ocw3Marker = 0x08, Ocw3ReadRegister = 0x02, Ocw3ReadIsr = 0x01 };

    static int highestBit(uint8_t bits); // lowest line number set, or -1
    void updateOutput();

    Role role_;
    // Initialisation (ICW1-ICW4)
    uint8_t vectorBase_;
    uint8_t icw1_ = Icw1Init | Icw1NeedIcw4;
    int initStep_ = 0; // 0 = operating; else the ICW expected next (2, 3, 4)
    // Operation (OCW1-OCW3)
    uint8_t imr_ = 0xFF;
    bool readIsr_ = false;
    // Request state
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t inputLevels_ = 0;
    bool output_ = false;
    std::function<void(bool)> outputSink_;
};

} // namespace pcsim
