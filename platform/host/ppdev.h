// The link to a real parallel port on the host, through Linux ppdev.
#pragma once

#include "host_parallel_port.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pcsim {

// Opens and claims a ppdev device (PPEXCL, PPCLAIM) with its data drivers on. On a failure
// returns nullptr and a one-line `error` naming the device. `note` takes the one line about
// a later failed access (standard error by default). The port is released when the link goes.
std::unique_ptr<HostPortLink> OpenPpdev(const std::string& device, std::string& error,
                                        std::function<void(const std::string&)> note = {});

} // namespace pcsim
