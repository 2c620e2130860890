// Channel 0 of the 8254 as the BIOS leaves it: divisor 65536 on the 1193182 Hz input, its
// output on IRQ 0, about 18.2065 times a second.
#pragma once

#include "device.h"

namespace pcsim {

class BiosTimer : public Device {
  public:
    static constexpr int64_t InputHz = 1193182;
    static constexpr int64_t Divisor = 65536;

    explicit BiosTimer(IrqLine& irq0) : irq0_(irq0) { tick_.armPeriodic(clock_, 1); }

    const char* name() const override { return "timer"; }
    uint16_t read(uint16_t, Width width) override { return width == Width::Byte ? 0xFF : 0xFFFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override;
    std::string dump() const override;

    // Output pulse k (k from 1) comes at k * Divisor / InputHz seconds, rounded down.
    static TickClock Clock() {
        return TickClock(0, static_cast<uint64_t>(Divisor) * Second, InputHz,
                         TickClock::Round::Down);
    }
    static Time tickTime(int64_t k) { return Clock().at(static_cast<uint64_t>(k)); }

  private:
    IrqLine& irq0_;
    const TickClock clock_ = Clock();
    Timer tick_{*this, Timer::Event};
};

} // namespace pcsim
