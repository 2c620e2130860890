// The I/O port bus: which device answers at each of the 65536 ports, the one device whose
// reads are served inline, the count of accesses and the trace of them.
#pragma once

#include "device.h"
#include "word_fifo_device.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace pcsim {

class PortBus {
  public:
    // Places `device` at the ports firstPort..lastPort; true when it was not on the bus yet.
    bool attach(Device& device, uint16_t firstPort, uint16_t lastPort);
    Device* deviceAt(uint16_t port) const { return devices_[map_[port]]; }
    // Reads of this device's data and status ports are served without a virtual call.
    void serveInline(WordFifoDevice& device) {
        inline_ = &device;
        placeInline();
    }
    WordFifoDevice* inlineDevice() const { return inline_; }
    // The inline device's data and status ports while the bus maps them to it; otherwise a
    // value no port equals. A read tests its port against these two first.
    uint32_t inlineDataPort() const { return inlineData_; }
    uint32_t inlineStatusPort() const { return inlineStatus_; }

    // Every access, those of interrupt routines included.
    uint64_t accesses() const { return accesses_; }
    void countAccess() { ++accesses_; }

    void setTrace(std::FILE* file) { trace_ = file; }
    bool tracing() const { return trace_ != nullptr; }
    [[gnu::noinline, gnu::cold]] void trace(Time now, const char* kind, uint16_t port,
                                            uint16_t value, Width width) const;

  private:
    static constexpr uint32_t NoPort = 0x10000;
    void placeInline();

    std::array<uint8_t, 65536> map_{};   // index into devices_, 0 = nothing there
    std::array<Device*, 256> devices_{}; // [0] stays null
    size_t count_ = 1;
    WordFifoDevice* inline_ = nullptr;
    uint32_t inlineData_ = NoPort;
    uint32_t inlineStatus_ = NoPort;
    uint64_t accesses_ = 0;
    std::FILE* trace_ = nullptr;
};

} // namespace pcsim
