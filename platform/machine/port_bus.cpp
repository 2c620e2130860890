/*
 * Keeps a one-byte device index for each port, so a lookup is two array reads, and recomputes the
 * inline device's ports whenever the mapping or that device changes.
 */
#include "port_bus.h"

#include <algorithm>
#include <stdexcept>

namespace pcsim {

bool PortBus::attach(Device& device, uint16_t firstPort, uint16_t lastPort) {
    const auto end = devices_.begin() + static_cast<std::ptrdiff_t>(count_);
    const size_t index =
        static_cast<size_t>(std::find(devices_.begin() + 1, end, &device) - devices_.begin());
    // A device that isn't found yields count_, the next free slot; one attached again for another
    // range keeps its index.
    const bool added = index == count_;
    if (added) {
        if (count_ == devices_.size())
            throw std::length_error("machine: too many devices with ports");
        devices_[count_++] = &device;
    }
    // The 32-bit counter lets the loop end when lastPort is 0xFFFF.
    for (uint32_t p = firstPort; p <= lastPort; ++p)
        map_[p] = static_cast<uint8_t>(index);
    // The new range may have taken ports from the inline device or given it some.
    placeInline();
    return added;
}

void PortBus::placeInline() {
    const auto mapped = [this](uint16_t port) {
        return deviceAt(port) == inline_ ? uint32_t{port} : NoPort;
    };
    inlineData_ = inline_ ? mapped(inline_->dataPort()) : NoPort;
    inlineStatus_ = inline_ ? mapped(inline_->statusPort()) : NoPort;
}

void PortBus::trace(Time now, const char* kind, uint16_t port, uint16_t value, Width width) const {
    std::fprintf(trace_, "%lld %s%c %04X %0*X\n", static_cast<long long>(now), kind,
                 width == Width::Byte ? 'b' : 'w', port, width == Width::Byte ? 2 : 4, value);
}

} // namespace pcsim
