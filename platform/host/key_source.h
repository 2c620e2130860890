// Where the keyboard's keys come from besides the script: a host device, polled.
#pragma once

#include <deque>

namespace pcsim {

class KeySource {
  public:
    virtual ~KeySource() = default;
    // Appends keys typed since the last poll; returns false when none came.
    virtual bool poll(std::deque<char>& keys) = 0;
};

} // namespace pcsim
