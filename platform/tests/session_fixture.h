// A simulated PC in the test process, in fast mode, with no stream on the receiver card and
// no host console unless a test asks for them.
#pragma once

#include "platform/run/session.h"

#include <gtest/gtest.h>

namespace toolkit_test {

// A configuration with no stream on the card.
inline pcsim::MachineConfig QuietConfig() {
    pcsim::MachineConfig config;
    config.spdif.kind = pcsim::SpdifSetting::Kind::None;
    return config;
}

inline std::unique_ptr<pcsim::Session> MakeSession(pcsim::MachineConfig config = QuietConfig(),
                                                   std::vector<std::string> args = {"TEST"}) {
    config.speed = pcsim::Speed::Fast;
    config.noTerminalKeys = true;
    if (!config.startTicks)
        config.startTicks = 0;
    std::string error;
    auto s = pcsim::Session::Create(config, std::move(args), "TEST", nullptr, error);
    EXPECT_TRUE(s) << error;
    return s;
}

} // namespace toolkit_test
