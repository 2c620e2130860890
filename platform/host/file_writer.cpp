#include "file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace pcsim {

bool HostDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

int WriteAll(int fd, const char* data, uint64_t bytes, uint64_t& written) {
    written = 0;
    while (written < bytes) {
        ssize_t n = ::write(fd, data + written, bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC; // a write short of room
        written += static_cast<uint64_t>(n);
    }
    return 0;
}

void CutShortWrite(int fd, int64_t pos, uint64_t kept, int64_t size) {
    const int64_t end = pos + static_cast<int64_t>(kept);
    if (::ftruncate(fd, std::max(end, size)) != 0) {
        // the disk keeps the torn bytes; the position still goes back
    }
    lseek(fd, end, SEEK_SET);
}

LineFile::LineFile(int fd) : fd_(fd) {
    cookie_io_functions_t io{};
    io.write = &LineFile::Write;
    io.close = &LineFile::Close;
    file_ = fopencookie(this, "w", io);
    if (file_)
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

LineFile::~LineFile() {
    close();
}

int LineFile::close() {
    if (file_) {
        std::fclose(file_); // through Close(): the last write, then the descriptor
        file_ = nullptr;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return error_;
}

ssize_t LineFile::Write(void* cookie, const char* data, size_t bytes) {
    auto& f = *static_cast<LineFile*>(cookie);
    if (f.error_ != 0)
        return static_cast<ssize_t>(bytes); // cut already: nothing more goes to the file
    uint64_t written = 0;
    const int error = WriteAll(f.fd_, data, bytes, written);
    for (uint64_t i = written; i > 0; --i) {
        if (data[i - 1] == '\n') {
            f.kept_ = f.end_ + i;
            break;
        }
    }
    f.end_ += written;
    if (error != 0) {
        f.error_ = error;
        if (::ftruncate(f.fd_, static_cast<off_t>(f.kept_)) == 0)
            f.end_ = f.kept_;
    }
    return static_cast<ssize_t>(bytes);
}

int LineFile::Close(void* cookie) {
    auto& f = *static_cast<LineFile*>(cookie);
    if (::close(f.fd_) != 0 && f.error_ == 0)
        f.error_ = errno;
    f.fd_ = -1;
    return 0;
}

namespace append {

size_t Due(size_t held, uint64_t fileSize) {
    if (held < LongWriteSize)
        return 0;
    return held - static_cast<size_t>(fileSize % PageSize);
}

namespace {
void ReserveAhead(int fd, uint64_t& reserved, uint64_t pos, uint64_t end) {
    if (end <= reserved)
        return;
    const uint64_t from = std::max(reserved, pos);
    const uint64_t step = std::max(ReserveStep, end - from);
    // A file system without reserves, or without room for one, writes as it would anyway.
    fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(step));
    reserved = from + step;
}
} // namespace

int Write(int fd, uint64_t& reserved, const char* data, size_t bytes, uint64_t pos, bool& full) {
    if (bytes >= LongWriteSize)
        ReserveAhead(fd, reserved, pos, pos + bytes);
    uint64_t written = 0;
    const int error = WriteAll(fd, data, bytes, written);
    full = error != 0 && HostDiskFull(error);
    if (full) // the file ends where this write began
        CutShortWrite(fd, static_cast<int64_t>(pos), 0, static_cast<int64_t>(pos));
    return error;
}

void ReturnReserve(int fd, uint64_t& reserved) {
    if (reserved == 0)
        return;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && ftruncate(fd, end) != 0) {
        // the file keeps its size; only the reserve stays with it
    }
    reserved = 0;
}

} // namespace append
} // namespace pcsim
