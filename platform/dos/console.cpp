// The screen model, console output, line input and the keyboard.
#include "machine.h"
#include "state.h"
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::detail {

// ---------------------------------------------------------------- screen model

int Screen::firstVisible() const {
    return static_cast<int>(rows_.size()) > VisibleRows
               ? static_cast<int>(rows_.size()) - VisibleRows
               : 0;
}

Screen::Screen(std::FILE* host)
    : host_(host), rows_(1), hostIsTerminal_(host && isatty(fileno(host))) {}

void Screen::emit(const char* data, size_t n) {
    if (!host_ || hostFailed_ || !echo_ || n == 0)
        return;
    if (hostLineBroken_) {
        hostLineBroken_ = false;
        if (n == 1 && data[0] == '\n')
            return; // the host is at a line's start already
    }
    if (std::fwrite(data, 1, n, host_) != n)
        hostFailed_ = true;
    unflushed_ = true;
    hostLineHasText_ = data[n - 1] != '\n';
}

bool Screen::sharesTerminalWith(int fd) const {
    struct stat mine {};
    struct stat other {};
    return hostIsTerminal_ && isatty(fd) && fstat(fileno(host_), &mine) == 0 &&
           fstat(fd, &other) == 0 && mine.st_rdev == other.st_rdev;
}

void Screen::breakHostLine() {
    if (!hostIsTerminal_ || hostFailed_ || !hostLineHasText_)
        return;
    emit("\n", 1);
    flush();
    hostLineBroken_ = true;
}

void Screen::flush() {
    if (!unflushed_)
        return; // a polling loop flushes on every poll
    unflushed_ = false;
    if (host_ && !hostFailed_ && std::fflush(host_) != 0)
        hostFailed_ = true;
}

void Screen::put(char c, bool echo) {
    echo_ = echo;
    putChar(c);
    echo_ = true;
}

void Screen::putChar(char c) {
    switch (c) {
    case '\r':
        column_ = 0;
        emit("\r", 1);
        return;
    case '\n':
        lineFeed();
        return;
    case '\b':
        if (column_ > 0)
            --column_;
        emit("\b", 1);
        return;
    case '\a':
        return;
    default:
        break;
    }
    std::string& line = rows_[row_];
    if (static_cast<int>(line.size()) <= column_)
        line.resize(static_cast<size_t>(column_) + 1, ' ');
    line[static_cast<size_t>(column_)] = c;
    emit(&c, 1);
    if (++column_ == Columns) // the cursor wraps to the next row
        lineFeed();
}

void Screen::newLine(bool echo) {
    echo_ = echo;
    lineFeed();
    echo_ = true;
}

void Screen::lineFeed() {
    ++row_;
    if (row_ == rows_.size())
        rows_.emplace_back();
    if (rows_.size() > KeptRows && row_ > 0) {
        rows_.pop_front();
        --row_;
    }
    column_ = 0;
    emit("\n", 1);
    if (!echo_)
        hostLineHasText_ = false; // a terminal's own line input ended the line
}

int Screen::visibleRow() const {
    return static_cast<int>(row_) - firstVisible() + 1;
}

void Screen::moveTo(int column, int visibleRow) {
    column = std::clamp(column, 1, Columns);
    visibleRow = std::clamp(visibleRow, 1, VisibleRows);
    size_t target = static_cast<size_t>(firstVisible() + visibleRow - 1);
    while (target >= rows_.size())
        rows_.emplace_back();
    if (target != row_ && hostIsTerminal_) {
        char esc[16];
        int delta = static_cast<int>(target) - static_cast<int>(row_);
        int n = std::snprintf(esc, sizeof esc, "\x1b[%d%c", std::abs(delta), delta < 0 ? 'A' : 'B');
        emit(esc, static_cast<size_t>(n));
    } else if (target != row_) {
        emit("\n", 1); // a plain stream cannot go back up: show the row anew
    }
    row_ = target;
    column_ = column - 1;
    // Return to the row's start and redraw up to the column, so the host cursor matches.
    emit("\r", 1);
    const std::string& line = rows_[row_];
    size_t n = std::min(line.size(), static_cast<size_t>(column_));
    emit(line.data(), n);
    for (size_t i = n; i < static_cast<size_t>(column_); ++i)
        emit(" ", 1);
}

std::string Screen::text() const {
    size_t last = rows_.size();
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    while (last > 0 && trimmed(rows_[last - 1]).empty())
        --last;
    std::string out;
    for (size_t i = 0; i < last; ++i)
        out += trimmed(rows_[i]) + "\n";
    return out;
}

void Note(const std::string& line) {
    if (HaveDos()) {
        Screen& screen = Dos().screen;
        screen.flush();
        if (screen.sharesTerminalWith(STDERR_FILENO)) // the note shows among its lines
            screen.breakHostLine();
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace dos::detail

namespace dos {

using detail::Dos;
using pcsim::CurrentMachine;

// ---------------------------------------------------------------- console

namespace {
void CheckConsole() {
    CurrentMachine().noteProgramWork();
    if (Dos().screen.hostFailed())
        RaiseRunTimeError(RtDiskWrite, "console");
    CurrentMachine().checkStop();
}
} // namespace

void Write(std::string_view text) {
    for (char c : text)
        Dos().screen.put(c);
    CheckConsole();
}

void WriteChar(char c) {
    Dos().screen.put(c);
    CheckConsole();
}

void WriteInt(int64_t value, int width) {
    Write(IntToStr(value, width));
}

void WriteReal(double value, int width, int decimals) {
    char text[400];
    if (!std::isfinite(value))
        std::snprintf(text, sizeof text, "%*s", width, std::isnan(value) ? "NAN" : "INF");
    else
        std::snprintf(text, sizeof text, "%*.*f", std::clamp(width, 0, 100),
                      std::clamp(decimals, 0, 30), value);
    Write(text);
}

void WriteLn() {
    Dos().screen.newLine();
    Dos().screen.flush();
    CheckConsole();
}

namespace {

// A line from standard input, byte by byte, so nothing past the line end is taken.
std::string StandardInputLine(size_t maxLength) {
    constexpr size_t LineReadLimit = 65536;
    static bool inputRunAway = false; // for the rest of the process, whose input it is
    std::string line;
    if (inputRunAway)
        return line;
    for (size_t bytesRead = 0;;) {
        if (bytesRead == LineReadLimit) {
            inputRunAway = true;
            break;
        }
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            CurrentMachine().checkStop(); // a stop signal ends the wait for the line
            continue;
        }
        if (n <= 0 || c == '\n')
            break;
        ++bytesRead;
        if (c == '\r' || c == '\0')
            continue;
        if (line.size() < maxLength)
            line.push_back(c);
    }
    return line;
}

// A line typed at the keyboard, taken from the type-ahead buffer, so that what was typed
// before the prompt comes first. Echoed and edited as DOS line input does: backspace takes
// back a character, Enter ends the line, Ctrl-C ends the program.
std::string TypedLine(size_t maxLength) {
    constexpr char CtrlC = 3, Delete = 127;
    auto& screen = Dos().screen;
    std::string line;
    for (;;) {
        screen.flush();
        const char c = CurrentMachine().waitTypedKey();
        if (c == '\r')
            break;
        if (c == CtrlC)
            throw pcsim::StopRequested{SIGINT};
        if (c == '\b' || c == Delete) {
            if (!line.empty()) {
                line.pop_back();
                for (char e : {'\b', ' ', '\b'})
                    screen.put(e);
            }
        } else if (static_cast<unsigned char>(c) >= ' ' && line.size() < maxLength) {
            line.push_back(c);
            screen.put(c);
        }
    }
    screen.newLine();
    return line;
}

} // namespace

std::string ReadLine(size_t maxLength) {
    auto& screen = Dos().screen;
    screen.flush();
    pcsim::Machine& m = CurrentMachine();
    std::string line;
    if (m.linesFromKeyboard()) {
        line = TypedLine(maxLength);
    } else {
        line = StandardInputLine(maxLength);
        // DOS echoes the line; a terminal in its own line mode has shown it already.
        bool typed = isatty(STDIN_FILENO);
        for (char c : line)
            screen.put(c, !typed);
        screen.newLine(!typed);
    }
    CheckConsole();
    if (m.settings().speed == pcsim::Speed::Realtime && m.paceError() < 0)
        m.spend(static_cast<pcsim::Time>(-m.paceError() * 1e9)); // time ran while waiting
    return line;
}

int WhereY() {
    return Dos().screen.visibleRow();
}

void GotoXY(int column, int row) {
    Dos().screen.moveTo(column, row);
    CheckConsole();
}

bool KeyPressed() {
    pcsim::Machine& m = CurrentMachine();
    auto& d = Dos();
    if (m.keyWaiting()) {
        d.emptyPollRun = 0;
        return true;
    }
    // Empty polls in a row with nothing done between them are a polling loop: nothing it
    // waits for can change before the next device event, so time runs to it, and what was
    // written is shown meanwhile. Two in a row are not yet a wait: a loop that works between
    // its polls may test the keyboard twice at the end of a pass (LPTRAMT after its last
    // address), and runs at its own pace.
    if (d.emptyPollRun > 0 && m.programWork() == d.keyPollWork) {
        ++d.emptyPollRun;
    } else {
        d.emptyPollRun = 1;
        d.keyWaitSince = m.now();
    }
    if (d.emptyPollRun >= detail::PollsThatWait) {
        if (!m.keysCanCome() && m.now() - d.keyWaitSince >= detail::KeyWaitLimit)
            throw pcsim::KeyboardClosed{};
        d.screen.flush();
        m.idle();
    }
    d.keyPollWork = m.programWork();
    if (m.keysWaiting() == 0)
        return false;
    d.emptyPollRun = 0;
    return true;
}

char ReadKey() {
    Dos().screen.flush();
    Dos().emptyPollRun = 0;
    return CurrentMachine().takeKey();
}

} // namespace dos
