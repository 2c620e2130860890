/*
 * Opens a Linux ppdev device, claims it for this process alone and wraps it in a link whose port
 * accesses are ioctls. OpenPpdev checks and sets up the descriptor step by step, closing it on
 * each failure after the open; on success the link owns it and releases the port when destroyed.
 * Later failures do not stop the caller: the first is noted, and reads give a default value.
 */
#include "ppdev.h"
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

constexpr uint8_t BusDefault = 0xFF;
// Keeps the control register's other bits away from callers and out of writes: 0xEC is written as
// 0x0C. Direction goes through PPDATADIR instead. A failed control read gives 0x0F, since the mask
// is applied to the default too.
constexpr uint8_t CableBits = 0x0F; // Strobe, Auto feed, Init, Select in

// A claimed ppdev device. Every access is one ioctl; the first failure is noted once.
class PpdevLink : public HostPortLink {
  public:
    PpdevLink(int fd, std::string device, std::function<void(const std::string&)> note)
        : fd_(fd), device_(std::move(device)), note_(std::move(note)) {}
    ~PpdevLink() override {
        // The direction is set before the release because ppdev takes port requests only from a
        // descriptor that holds the claim.
        int forward = 0;
        ::ioctl(fd_, PPDATADIR, &forward); // leave the drivers on, as other users expect
        ::ioctl(fd_, PPRELEASE);
        ::close(fd_);
    }

    void writeData(uint8_t value) override { call(PPWDATA, &value, "PPWDATA"); }
    uint8_t readData() override { return readByte(PPRDATA, "PPRDATA"); }
    uint8_t readStatus() override { return readByte(PPRSTATUS, "PPRSTATUS"); }
    void writeControl(uint8_t cableBits) override {
        uint8_t value = cableBits & CableBits;
        call(PPWCONTROL, &value, "PPWCONTROL");
    }
    uint8_t readControl() override { return readByte(PPRCONTROL, "PPRCONTROL") & CableBits; }
    void setDataInput(bool input) override {
        int reverse = input ? 1 : 0;
        call(PPDATADIR, &reverse, "PPDATADIR");
    }

  private:
    bool call(unsigned long request, void* arg, const char* what) {
        if (::ioctl(fd_, request, arg) == 0)
            return true;
        // A port that fails once may fail on every access, so one line stands for them all.
        if (!noted_) {
            noted_ = true;
            const std::string line = "ppdev: " + device_ + ": " + what +
                                     " failed: " + std::strerror(errno) + " (reads give 0xFF)";
            if (note_)
                note_(line);
        }
        return false;
    }
    uint8_t readByte(unsigned long request, const char* what) {
        uint8_t value = BusDefault;
        return call(request, &value, what) ? value : BusDefault;
    }

    int fd_;
    std::string device_;
    std::function<void(const std::string&)> note_;
    bool noted_ = false;
};

} // namespace

std::unique_ptr<HostPortLink> OpenPpdev(const std::string& device, std::string& error,
                                        std::function<void(const std::string&)> note) {
    // Filled in before the setup, so the mode note below can call it without a check and the link
    // inherits it.
    if (!note)
        note = [](const std::string& line) { std::fprintf(stderr, "pcsim: %s\n", line.c_str()); };
    auto fail = [&](const std::string& reason) {
        error = "cannot use " + Quoted(device) + ": " + reason;
        return nullptr;
    };
    // Non-blocking, so that an open of something else (a FIFO, a terminal) never waits.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st {};
    // Looks at the open descriptor, not the path again, so the check is about the very thing that
    // was opened.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return fail("not a ppdev device (/dev/parportN)");
    }
    // PPEXCL before PPCLAIM: no other driver may share the port while a program runs on it.
    const char* step = "PPEXCL";
    int ok = ::ioctl(fd, PPEXCL);
    if (ok == 0) {
        step = "PPCLAIM";
        ok = ::ioctl(fd, PPCLAIM);
    }
    if (ok != 0) {
        // Saved first, because close() may change errno.
        const int reason = errno;
        ::close(fd);
        // Another kind of character device, such as a terminal, passes the check above but does
        // not know these requests.
        if (reason == ENOTTY || reason == EINVAL)
            return fail("not a ppdev device (/dev/parportN)");
        // An exclusive claim fails while another driver is registered on the port.
        const bool taken = reason == EBUSY || reason == ENXIO;
        return fail(std::string(step) + " failed: " + std::strerror(reason) +
                    (taken ? " (is another driver such as lp using the port?)" : ""));
    }
    int forward = 0;
    if (::ioctl(fd, PPDATADIR, &forward) != 0) {
        const int reason = errno;
        ::ioctl(fd, PPRELEASE);
        ::close(fd);
        return fail(std::string("PPDATADIR failed: ") + std::strerror(reason));
    }
    unsigned int modes = 0;
    // A port without this mode is still accepted, with a note. If the modes cannot be asked for,
    // nothing is said.
    if (::ioctl(fd, PPGETMODES, &modes) == 0 && (modes & PARPORT_MODE_TRISTATE) == 0)
        note(device + " has no bidirectional (PS/2) mode: data reads give back what it drives");
    return std::make_unique<PpdevLink>(fd, device, std::move(note));
}

} // namespace pcsim
