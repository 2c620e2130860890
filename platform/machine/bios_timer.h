// Channel 0 of the 8254 as the BIOS leaves it: divisor 65536 on the 1193182 Hz input, its
// output on IRQ 0, about 18.2065 times a second.
#pragma once

#include "platform/machine/device.h"

namespace pcsim {

class BiosTimer : public Device {
  public:
    static constexpr int64_t InputHz = 1193182;
    static constexpr int64_t Divisor = 65536;

    explicit BiosTimer(IrqLine& irq0) : irq0_(irq0) { setNextEvent(nextTick_); }

    const char* name() const override { return "timer"; }
    uint16_t read(uint16_t, Width width) override { return width == Width::Byte ? 0xFF : 0xFFFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override;
    std::string dump() const override;

    // Time of output pulse k (k from 1): exact, no accumulated rounding.
    static Time tickTime(int64_t k) {
        return static_cast<Time>((static_cast<__int128>(k) * Divisor * Second) / InputHz);
    }

  private:
    IrqLine& irq0_;
    int64_t ticks_ = 0;
    Time nextTick_ = tickTime(1);
};

} // namespace pcsim
