// A real parallel port on the host standing in place of the simulated one: the port's three
// registers passed through a link to the host's port (the host floor opens the link).
#pragma once

#include "device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pcsim {

// Register-level access to a host port. A failed access is noted by the link (once) and a
// read then answers 0xFF, as lines that nobody drives.
class HostPortLink {
  public:
    virtual ~HostPortLink() = default;
    virtual void writeData(uint8_t value) = 0;
    virtual uint8_t readData() = 0;
    virtual uint8_t readStatus() = 0;
    virtual void writeControl(uint8_t cableBits) = 0; // bits 0-3 only
    virtual uint8_t readControl() = 0;                // bits 0-3
    virtual void setDataInput(bool input) = 0;        // the direction bit
};

// The control register's direction bit turns the host's data drivers off and on; its
// interrupt enable bit is kept but reaches nothing (the host's interrupts are not the
// simulated PC's). No access takes virtual time of its own: the bus cycle's microsecond is
// the machine's. The three registers are decoded from `base`.
class HostParallelPort : public Device {
  public:
    static constexpr uint16_t Ports = 3;
    HostParallelPort(uint16_t base, std::unique_ptr<HostPortLink> link);
    const char* name() const override { return "host parallel port"; }
    uint16_t read(uint16_t port, Width width) override;
    void write(uint16_t port, uint16_t value, Width width) override;
    void advanceTo(Time) override {}
    std::string dump() const override;

  private:
    uint16_t base_;
    std::unique_ptr<HostPortLink> link_;
    uint8_t upperBits_ = 0; // interrupt enable and direction, as last written
};

} // namespace pcsim
