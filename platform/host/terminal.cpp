/*
 * Puts one terminal into raw mode and hands its bytes on as keys. The saved mode and the
 * descriptor are shared by the whole file, so the destructor, the exit hook and RestoreTerminalNow
 * undo the same change, and rawOn turns a repeated restore into a no-op. Once it is cleared,
 * poll() delivers no more keys.
 */
#include "terminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace pcsim {

namespace {

int rawFd = -1;
bool rawOn = false;
termios savedMode{};

void RestoreTerminal() {
    if (rawOn) {
        tcsetattr(rawFd, TCSANOW, &savedMode);
        rawOn = false;
    }
}

bool EnterRaw(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0)
        return false;
    savedMode = mode;
    rawFd = fd;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG)); // Ctrl-C comes as 3
    mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    // With both at 0 a read returns at once, with 0 bytes when no key is waiting, so poll() does
    // not block.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &mode) != 0)
        return false;
    rawOn = true;
    // The exit hook is registered once, however often raw mode is entered.
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit(RestoreTerminal);
    }
    return true;
}

} // namespace

void RestoreTerminalNow() {
    RestoreTerminal();
}

std::unique_ptr<TerminalKeys> TerminalKeys::Open() {
    if (isatty(STDIN_FILENO) && EnterRaw(STDIN_FILENO))
        return std::unique_ptr<TerminalKeys>(new TerminalKeys(STDIN_FILENO, false));
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!EnterRaw(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TerminalKeys>(new TerminalKeys(fd, true));
}

TerminalKeys::TerminalKeys(int fd, bool ownFd) : fd_(fd), ownFd_(ownFd) {}

TerminalKeys::~TerminalKeys() {
    RestoreTerminal();
    if (ownFd_)
        ::close(fd_);
}

bool TerminalKeys::poll(std::deque<char>& keys) {
    if (!rawOn)
        return false;
    char buffer[32];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    // With ICRNL off Enter already arrives as a carriage return; a line feed is turned into one
    // too.
    for (ssize_t i = 0; i < n; ++i)
        keys.push_back(buffer[i] == '\n' ? '\r' : buffer[i]);
    return true;
}

bool TerminalKeys::typesLines() const {
    return fd_ == STDIN_FILENO;
}

int TerminalKeys::waitDescriptor() const {
    return rawOn ? fd_ : -1;
}

bool TerminalKeys::wait() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0)
        return errno == EINTR; // a signal: the caller looks at the stop request
    // Waiting input counts even after a hang-up, so the last keys can be read before this gives
    // false.
    return (p.revents & POLLIN) != 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

} // namespace pcsim
