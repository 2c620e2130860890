// Where the keyboard's keys come from besides the script: a host device, polled.
#pragma once

#include <deque>

namespace pcsim {

class KeySource {
  public:
    virtual ~KeySource() = default;
    // Appends keys typed since the last poll; returns false when none came.
    virtual bool poll(std::deque<char>& keys) = 0;
    // Whether typed lines come from this device too (the terminal is standard input): then
    // line input takes them from the keyboard buffer, in the order typed.
    virtual bool typesLines() const { return false; }
    // Blocks until a key can be polled or a signal comes; false when no key can come again
    // (the device hung up).
    virtual bool wait() { return false; }
    // A descriptor that turns readable when keys come, for a wait on it beside the clock;
    // -1 when there is none.
    virtual int waitDescriptor() const { return -1; }
};

} // namespace pcsim
