// Record files (Rewrite, Reset, BlockWrite, ...) on host files: DOS writes through the
// disk-full limit and the disk's time, a full host disk keeping whole records.
#include "dos.h"
#include "file_io.h"
#include "file_writer.h"
#include "machine.h"
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace dos {

using namespace detail;

namespace {

// What a write with a disk speed hands to the host once its time has passed; kept between
// writes, so that a recording's banks do not allocate.
std::vector<char> WriteCopy;

// One write of `bytes` at the file's position, through the disk-full limit and the disk's
// speed. `partial` allows writing what fits, in whole records of `recordSize` bytes; returns
// the bytes written, or -1 with `code`. A full host disk is the same short write: the file
// keeps the whole records that fit (none for a whole write), as it was before the rest.
// As DOS does, the write takes the caller's bytes when it is called: an interrupt routine
// filling the buffer while the write's time passes changes nothing on the disk.
// The position and size kept with a file, read again from the host.
void Resync(File& f) {
    f.position = lseek(f.handle, 0, SEEK_CUR);
    f.size = HostSize(f.handle);
}

int64_t DiskWrite(File& f, const void* data, uint64_t bytes, bool partial, int& code) {
    code = 0;
    const int fd = f.handle;
    const uint32_t recordSize = f.recordSize;
    const int64_t pos = f.position;
    const int64_t size = f.size;
    const int64_t allowed = WriteAllowance(pos, size, bytes, partial, code);
    if (allowed < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    if (Dos().diskModel.bytesPerSecond && allowed > 0) {
        WriteCopy.assign(p, p + allowed);
        p = WriteCopy.data();
        SpendDiskTime(static_cast<uint64_t>(allowed));
    }
    uint64_t done = 0;
    const int error = pcsim::WriteAll(fd, p, static_cast<uint64_t>(allowed), done);
    if (error != 0)
        code = ErrnoToDos(error, true);
    if (error != 0 && pcsim::HostDiskFull(error)) {
        done = partial ? done - done % recordSize : 0;
        pcsim::CutShortWrite(fd, pos, done, size);
        code = partial ? 0 : RtDiskWrite;
    }
    CountGrowth(pos + static_cast<int64_t>(done), size);
    if (error != 0) {
        Resync(f);
    } else {
        f.position = pos + static_cast<int64_t>(done);
        f.size = std::max(size, f.position);
    }
    if (code != 0 && !partial)
        return -1;
    return static_cast<int64_t>(done);
}

// After a read of `done` bytes (-1: failed).
void Advanced(File& f, int64_t done) {
    if (done < 0)
        Resync(f);
    else
        f.position += done;
}

void OpenRecordFile(File& f, std::string_view name, uint32_t recordSize, int flags) {
    if (f.handle >= 0) {
        ::close(f.handle);
        f.handle = -1;
    }
    f.name = std::string(name);
    f.recordSize = recordSize == 0 ? 1 : recordSize;
    int fd = -1;
    int code = OpenHost(name, flags, fd);
    if (code == 0) {
        f.handle = fd;
        Resync(f);
    }
    IoOutcome(code, name);
}

} // namespace

void Rewrite(File& f, std::string_view name, uint32_t recordSize) {
    OpenRecordFile(f, name, recordSize, O_RDWR | O_CREAT | O_TRUNC);
}

void Reset(File& f, std::string_view name, uint32_t recordSize) {
    OpenRecordFile(f, name, recordSize, O_RDWR);
}

void ResetReadOnly(File& f, std::string_view name, uint32_t recordSize) {
    OpenRecordFile(f, name, recordSize, O_RDONLY);
}

void WriteRecords(File& f, const void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return;
    int code = 0;
    DiskWrite(f, data, static_cast<uint64_t>(count) * f.recordSize, false, code);
    IoOutcome(code, f.name);
}

uint32_t BlockWrite(File& f, const void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return 0;
    int code = 0;
    int64_t done = DiskWrite(f, data, static_cast<uint64_t>(count) * f.recordSize, true, code);
    IoOutcome(code, f.name);
    return done < 0 ? 0 : static_cast<uint32_t>(done / f.recordSize);
}

void ReadRecords(File& f, void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return;
    int code = 0;
    uint64_t want = static_cast<uint64_t>(count) * f.recordSize;
    int64_t done = HostRead(f.handle, data, want, code);
    Advanced(f, done);
    if (code == 0 && static_cast<uint64_t>(done) < want)
        code = RtDiskRead; // read past the end
    IoOutcome(code, f.name);
}

uint32_t BlockRead(File& f, void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return 0;
    int code = 0;
    int64_t done = HostRead(f.handle, data, static_cast<uint64_t>(count) * f.recordSize, code);
    Advanced(f, done);
    IoOutcome(code, f.name);
    return done < 0 ? 0 : static_cast<uint32_t>(done / f.recordSize);
}

void Seek(File& f, uint32_t record) {
    if (NotOpen(f.handle, f.name))
        return;
    off_t target = static_cast<off_t>(record) * f.recordSize;
    const bool moved = lseek(f.handle, target, SEEK_SET) == target;
    if (moved)
        f.position = target;
    else
        Resync(f);
    IoOutcome(moved ? 0 : RtDiskRead, f.name);
}

uint32_t FileSize(File& f) {
    if (NotOpen(f.handle, f.name))
        return 0;
    IoOutcome(0, f.name);
    return static_cast<uint32_t>(HostSize(f.handle) / f.recordSize);
}

uint32_t FilePos(File& f) {
    if (NotOpen(f.handle, f.name))
        return 0;
    IoOutcome(0, f.name);
    return static_cast<uint32_t>(lseek(f.handle, 0, SEEK_CUR) / f.recordSize);
}

bool Eof(File& f) {
    if (NotOpen(f.handle, f.name))
        return true;
    IoOutcome(0, f.name);
    return lseek(f.handle, 0, SEEK_CUR) >= HostSize(f.handle);
}

void Close(File& f) {
    if (NotOpen(f.handle, f.name))
        return;
    int code = ::close(f.handle) == 0 ? 0 : RtDiskWrite;
    f.handle = -1;
    IoOutcome(code, f.name);
}

void Erase(File& f) {
    int code = Dos().drives.remove(f.name);
    if (code < 0)
        code = ErrnoToDos(errno, true);
    IoOutcome(code, f.name);
}

} // namespace dos
