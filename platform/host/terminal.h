// The host terminal as the PC's keyboard: raw mode while a program runs, restored on every
// way out (normal end, run-time error, the program's exit, a signal that ends it at once).
#pragma once

#include "key_source.h"

#include <memory>

namespace pcsim {

class TerminalKeys : public KeySource {
  public:
    // The keyboard terminal: standard input when it is one, else the controlling terminal.
    // Returns nullptr when there is none.
    static std::unique_ptr<TerminalKeys> Open();
    ~TerminalKeys() override;
    bool poll(std::deque<char>& keys) override;
    bool typesLines() const override;
    bool wait() override;
    int waitDescriptor() const override;

  private:
    explicit TerminalKeys(int fd, bool ownFd);
    int fd_;
    bool ownFd_;
};

// Puts the keyboard terminal back as it was; safe in a signal handler.
void RestoreTerminalNow();

} // namespace pcsim
