// What the tests of the DOS services share: a session with drive C (and G) on scratch
// folders, with an optional disk-full limit.
#pragma once

#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace toolkit_test {

inline std::unique_ptr<pcsim::Session> SessionOn(const TempFolder& c, const TempFolder* g = nullptr,
                                                 std::optional<uint64_t> diskFull = {}) {
    auto config = QuietConfig();
    config.drives = {{'C', c.path()}};
    if (g)
        config.drives['G'] = g->path();
    config.diskFull = diskFull;
    return MakeSession(config);
}

} // namespace toolkit_test
