// An image file or a block device read with pread; a loop device names its backing file.
#include "disk_images.h"

#include "options.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

// Owns the descriptor from construction on, so each way out of OpenDiskImage after that closes it;
// copying is deleted because two owners would close it twice. Until describe() has run, bytes() is
// 0 and no backing file is known.
class HostDiskImage : public DiskImage {
  public:
    explicit HostDiskImage(int fd) : fd_(fd) {}
    ~HostDiskImage() override { ::close(fd_); }
    HostDiskImage(const HostDiskImage&) = delete;
    HostDiskImage& operator=(const HostDiskImage&) = delete;

    // What the open file is: its id, the loop device's backing file, its size.
    void describe(const struct stat& st) {
        file_ = IdOf(st);
        loop_info64 loop{};
        // The ioctl fails on a block device that is not a loop device, which leaves backing_ empty
        // instead of being an error.
        if (S_ISBLK(st.st_mode) && ::ioctl(fd_, LOOP_GET_STATUS64, &loop) == 0) {
            backing_ =
                HostFileId{static_cast<dev_t>(loop.lo_device), static_cast<ino_t>(loop.lo_inode)};
            backingName_ = reinterpret_cast<const char*>(loop.lo_file_name);
        }
        // st_size is 0 for a block device, hence the seek. Moving the file position does no harm,
        // as readAt() gives pread its own offset. A failed seek counts as size 0.
        const off_t end = ::lseek(fd_, 0, SEEK_END); // a block device's size too
        bytes_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }

    uint64_t bytes() const override { return bytes_; }
    // Repeats short reads until the request is filled or the image ends: 512 bytes asked for 300
    // bytes before the end give 300. An error gives -1 even when earlier rounds had read
    // something.
    int64_t readAt(uint8_t* buffer, uint64_t bytes, uint64_t offset) const override {
        uint64_t done = 0;
        while (done < bytes) {
            ssize_t n =
                ::pread(fd_, buffer + done, bytes - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += static_cast<uint64_t>(n);
        }
        return static_cast<int64_t>(done);
    }
    HostFileId file() const override { return file_; }
    std::optional<HostFileId> backingFile() const override { return backing_; }
    std::string backingName() const override { return backingName_; }

  private:
    int fd_;
    HostFileId file_;
    std::optional<HostFileId> backing_;
    std::string backingName_;
    uint64_t bytes_ = 0;
};

} // namespace

std::unique_ptr<DiskImage> OpenDiskImage(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + Quoted(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    auto image = std::make_unique<HostDiskImage>(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        error = Quoted(path) + " is neither an image file nor a block device";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    image->describe(st);
    return image;
}

std::unique_ptr<DiskDrive> OpenDiskDrive(const DiskSetting& setting, std::string& error) {
    // A null image means that OpenDiskImage has already filled in the error, so DiskDrive::Open is
    // not called.
    auto image = OpenDiskImage(setting.path, error);
    return image ? DiskDrive::Open(setting, std::move(image), error) : nullptr;
}

} // namespace pcsim
