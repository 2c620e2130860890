/*
 * Drives a program in a detached tmux session through shell commands: the constructor starts the
 * session, and every later action is one more tmux call on the same private socket. Nothing is
 * pushed back from the pane, so waiting means capturing its whole text again and again until the
 * wanted words show. The exit code travels the same way, as a line the session's script prints
 * after the program. The destructor ends the server and with it whatever still runs in the pane.
 */
#include "tests/programs/tmux_terminal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace toolkit_test {

namespace {

// Inside single quotes only the quote itself is special, so it closes, adds an escaped quote and
// reopens: it's becomes 'it'\''s'. The result can be quoted again for a further shell.
std::string Quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The command's exit status is dropped, so a failing command just yields whatever it printed,
// perhaps nothing.
std::string Output(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

} // namespace

bool TmuxTerminal::Available() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxTerminal::TmuxTerminal(const std::string& commandLine,
                           const std::map<std::string, std::string>& env,
                           const std::string& folder) {
    static int serial = 0;
    socket_ = "toolkit-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::map<std::string, std::string> all = env;
    // emplace leaves an existing entry alone, so a caller's own PCSIM_SB wins.
    all.emplace("PCSIM_SB", "sb16,out=null"); // no host sound in tests
    std::string assignments;
    for (const auto& [name, value] : all)
        assignments += " " + Quoted(name + "=" + value);
    // The "[exit N]" line starts with a carriage return, as a shell's prompt redraws its line.
    const std::string script = "cd " + Quoted(folder) + " && env" + assignments + " " +
                               commandLine + "; printf '\\r[exit %d]\\n' $?; exec sleep 3600";
    // Quoted twice because two shells unpack it: the one popen starts, then the one tmux starts.
    // The script's closing sleep keeps the pane alive, so its text can still be read after the
    // program ends.
    tmux("new-session -d -x 120 -y 40 " + Quoted("sh -c " + Quoted(script)));
}

TmuxTerminal::~TmuxTerminal() {
    tmux("kill-server");
}

std::string TmuxTerminal::tmux(const std::string& arguments) {
    // Dropping TMUX and the user's configuration makes the tests behave alike inside and outside a
    // tmux session.
    return Output("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
}

void TmuxTerminal::type(const std::string& keys) {
    // One tmux call of send-keys commands, literal text and Enter, so the keys arrive together.
    std::string commands;
    size_t start = 0;
    for (size_t cr; (cr = keys.find('\r', start)) != std::string::npos; start = cr + 1) {
        // Two returns in a row have no text between them and send Enter only.
        if (cr > start)
            commands += " send-keys -l " + Quoted(keys.substr(start, cr - start)) + " \\;";
        commands += " send-keys Enter \\;";
    }
    if (start < keys.size())
        commands += " send-keys -l " + Quoted(keys.substr(start)) + " \\;";
    // Cuts the last separator, a blank and two characters, since no command follows it.
    if (!commands.empty())
        tmux(commands.substr(0, commands.size() - 3));
}

std::string TmuxTerminal::text() {
    std::string raw = tmux("capture-pane -p -J -S -");
    std::string out, line;
    for (char c : raw) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // With -J tmux keeps trailing blanks, which would break searches that span a line end.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
        line.clear();
    }
    // The unused rows below the last text come as empty lines; one line end is kept.
    while (out.ends_with("\n\n"))
        out.pop_back();
    return out;
}

bool TmuxTerminal::waitFor(const std::string& wanted, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The history is searched too, so words shown before the call count at once.
    while (text().find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<int> TmuxTerminal::waitForExit(double seconds) {
    if (!waitFor("[exit ", seconds))
        return std::nullopt;
    const std::string shown = text();
    const size_t at = shown.find("[exit ") + 6;
    const size_t end = shown.find(']', at);
    // Only digits may stand before the bracket, which also keeps stoi from throwing on other text.
    if (end == std::string::npos || end == at || shown.find_first_not_of("0123456789", at) != end)
        return std::nullopt;
    return std::stoi(shown.substr(at, end - at));
}

} // namespace toolkit_test
