// LPTRAMT's passes per second in fast mode: the whole program on the simulated PC, with a good
// board (nothing listed) and with a dead one (every address listed on the screen model).
#include "platform/devices/memory_board.h"
#include "platform/run/session.h"
#include "utilities/lptramt/lptramt.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

struct Result {
    double passes;
    double wallSeconds;
    double virtualSeconds;
};

Result Run(const pcsim::BoardFaults& faults, double keySeconds) {
    pcsim::MachineConfig config;
    config.speed = pcsim::Speed::Fast;
    config.spdif.kind = pcsim::SpdifSetting::Kind::None;
    config.device<pcsim::LptSetting>().kind =
        pcsim::LptSetting::Kind::None; // the bench's own port below
    config.noTerminalKeys = true;
    config.keys = {{keySeconds, ' '}};
    config.startTicks = 0;
    std::string error;
    auto session = pcsim::Session::Create(config, {"LPTRAMT"}, "LPTRAMT", nullptr, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    pcsim::ParallelPort port(0x378, pcsim::ParallelPort::Mode::Bidirectional,
                             std::make_unique<pcsim::MemoryBoard>(faults));
    session->machine().attach(port, 0x378, 0x37A);
    const auto start = std::chrono::steady_clock::now();
    session->run(&LptRamT);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    // A dead board latches nothing: count its passes by virtual time (one pass as measured on
    // the good board).
    const auto* board = static_cast<pcsim::MemoryBoard*>(port.peripheral());
    return {static_cast<double>(board->writeCycles()) / MemorySize, wall.count(),
            session->machine().now() / 1e9};
}

} // namespace

int main() {
    const Result good = Run({}, 20.0);
    const double passSeconds = good.virtualSeconds / good.passes;
    std::printf("good board: %.1f passes in %.3f s wall (%.4f virtual s a pass): %.1f passes/s\n",
                good.passes, good.wallSeconds, passSeconds, good.passes / good.wallSeconds);
    pcsim::BoardFaults dead;
    dead.dead = true;
    const Result bad = Run(dead, 5.0);
    const double badPasses = bad.virtualSeconds / passSeconds;
    std::printf("dead board: %.1f passes in %.3f s wall, every address listed: %.1f passes/s\n",
                badPasses, bad.wallSeconds, badPasses / bad.wallSeconds);
    return 0;
}
