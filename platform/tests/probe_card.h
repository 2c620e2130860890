// A device that only the tests put on a board, declared as every device is: a latch at its
// port that answers a set byte until a program writes another.
#pragma once

#include "platform/devices/device_declaration.h"

#include <cstdint>

namespace toolkit_test {

// PCSIM_PROBE: "none", or "probe" then any of ",port=HEX" and ",answer=HEX".
struct ProbeSetting {
    bool present = true;
    uint16_t port = 0x2A0;
    uint8_t answer = 0x5A;
};

extern const pcsim::DeviceDeclaration<ProbeSetting> ProbeDeclaration;

class ProbeCard : public pcsim::Device {
  public:
    explicit ProbeCard(const ProbeSetting& setting) : latch_(setting.answer) {}
    const char* name() const override { return "probe"; }
    uint16_t read(uint16_t, pcsim::Width) override { return latch_; }
    void write(uint16_t, uint16_t value, pcsim::Width) override {
        latch_ = static_cast<uint8_t>(value);
    }

  private:
    uint8_t latch_;
};

} // namespace toolkit_test
