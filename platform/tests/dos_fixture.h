// What the tests of the DOS services share: a session with drive C (and G) on scratch
// folders, with an optional disk-full limit.
#pragma once

#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace toolkit_test {

inline std::unique_ptr<pcsim::Session> SessionOn(const ScratchFolder& c,
                                                 const ScratchFolder* g = nullptr,
                                                 std::optional<uint64_t> diskFull = {}) {
    auto config = QuietConfig();
    config.drives = {{'C', c.path.string()}};
    if (g)
        config.drives['G'] = g->path.string();
    config.diskFull = diskFull;
    return MakeSession(config);
}

} // namespace toolkit_test
