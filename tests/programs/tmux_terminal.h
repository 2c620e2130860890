// A built program run on a real terminal: a tmux server of its own, one pane, keys typed into
// it and the pane's text read back, as a user at a terminal would see it.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace toolkit_test {

class TmuxTerminal {
  public:
    static bool Available(); // tmux is installed
    // Runs the program with its arguments (shell words, already quoted) in `folder`, with
    // `env` added to the environment (PCSIM_SPEED stays the default, realtime, unless given).
    // When the program ends, a line "[exit N]" is written from the start of the cursor's
    // line, as a shell's prompt is.
    TmuxTerminal(const std::string& commandLine, const std::map<std::string, std::string>& env,
                 const std::string& folder);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // Types the keys as given ("\r" is Enter), all at once as a paste arrives.
    void type(const std::string& keys);
    // The pane's text, one line each, trailing blanks trimmed.
    std::string text();
    // Waits until the pane shows `wanted`; false when it has not after `seconds`.
    bool waitFor(const std::string& wanted, double seconds = 30);
    // The program's exit code once the "[exit N]" line shows, or nothing after `seconds`.
    std::optional<int> waitForExit(double seconds = 30);

  private:
    std::string tmux(const std::string& arguments);
    std::string socket_;
};

} // namespace toolkit_test
