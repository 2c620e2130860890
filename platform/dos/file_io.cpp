// The file calls' shared pieces: host errors as DOS codes, the open, the disk model's
// limits, and the I/O check.
#include "file_io.h"

#include "machine.h"
#include "run_files.h"
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::detail {

bool IoOutcome(int code, std::string_view subject) {
    pcsim::CurrentMachine().noteProgramWork();
    detail::State& d = Dos();
    bool checked = d.checkNext;
    d.checkNext = true;
    if (code != 0 && checked)
        RaiseRunTimeError(code, subject);
    if (!checked)
        d.ioResult = code;
    pcsim::CurrentMachine().checkStop();
    return code == 0;
}

int ErrnoToDos(int e, bool writing) {
    switch (e) {
    case ENOENT:
        return DosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EXDEV: // a link out of the drive's folder
    case ELOOP:
        return DosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return DosAccessDenied;
    case EMFILE:
    case ENFILE:
        return DosTooManyFiles;
    default:
        return writing ? RtDiskWrite : RtDiskRead;
    }
}

namespace {

// Opens the file for a DOS name without creating or emptying it, then, when it does not exist
// and `flags` ask for it, makes it new; `created` tells which. A DOS error code, or 0.
int OpenOrCreate(std::string_view name, int flags, int& fd, bool& created) {
    const pcsim::DriveTable& drives = Dos().drives;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const int plain = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK;
    created = false;
    int code = drives.open(name, plain, 0, fd);
    if (code < 0 && errno == ENOENT && (flags & O_CREAT)) {
        code = drives.open(name, plain | O_CREAT | O_EXCL, 0644, fd);
        created = code == 0;
    }
    return code < 0 ? ErrnoToDos(errno, writing) : code;
}

int Refuse(int& fd, int code) {
    ::close(fd);
    fd = -1;
    return code;
}

} // namespace

int OpenHost(std::string_view name, int flags, int& fd) {
    // Without waiting, so that a FIFO cannot hang the open; only regular files are DOS files
    // (a FIFO or a device would hang or never end a read).
    bool created = false;
    if (int code = OpenOrCreate(name, flags, fd, created); code != 0)
        return code;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse(fd, DosAccessDenied);
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (writing && detail::IsDiskImage(st.st_dev, st.st_ino))
        return Refuse(fd, DosAccessDenied); // a disk's image is read through the disk calls only
    // A file the run reads, or one the platform writes, is in use: the program's own files
    // may not be one of them. A refused file is still the program's, in any mode: an output
    // written at the end leaves it as it is.
    pcsim::RunFiles& files = pcsim::CurrentRunFiles();
    using Holder = pcsim::RunFiles::Holder;
    const char* use = writing ? "a file the program opens" : "a file the program reads";
    if (!created && ((writing && !files.clash(pcsim::IdOf(st), Holder::Program).empty()) ||
                     files.isPlatformOutput(pcsim::IdOf(st)))) {
        files.addInput(pcsim::IdOf(st), use, Holder::Program);
        return Refuse(fd, DosAccessDenied);
    }
    if ((flags & O_TRUNC) && !created && ::ftruncate(fd, 0) != 0)
        return Refuse(fd, ErrnoToDos(errno, true));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!writing)
        files.addInput(pcsim::IdOf(st), use, Holder::Program);
    else
        files.addOutput(pcsim::IdOf(st), "a file the program writes", Holder::Program);
    return 0;
}

int64_t HostSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

namespace {
constexpr uint64_t MaxFileBytes = 0xFFFFFFFF;

} // namespace

int64_t WriteAllowance(int64_t pos, int64_t size, uint64_t bytes, bool partial, int& code) {
    const DiskModel& disk = Dos().diskModel;
    uint64_t allowed = bytes;
    if (disk.full) {
        uint64_t growth = pos + static_cast<int64_t>(bytes) > size
                              ? static_cast<uint64_t>(pos + bytes - size)
                              : 0;
        const uint64_t added = Dos().bytesAdded;
        uint64_t room = *disk.full > added ? *disk.full - added : 0;
        if (growth > room) {
            if (!partial) {
                code = RtDiskWrite;
                return -1;
            }
            uint64_t inPlace = pos < size ? static_cast<uint64_t>(size - pos) : 0;
            allowed = std::min<uint64_t>(bytes, inPlace + room);
        }
    }
    if (pos >= 0 && static_cast<uint64_t>(pos) + allowed > MaxFileBytes) {
        if (!partial) {
            code = RtDiskWrite;
            return -1;
        }
        allowed = static_cast<uint64_t>(pos) < MaxFileBytes ? MaxFileBytes - pos : 0;
    }
    return static_cast<int64_t>(allowed);
}

void SpendDiskTime(uint64_t bytes) {
    const DiskModel& disk = Dos().diskModel;
    if (disk.bytesPerSecond && bytes > 0)
        pcsim::CurrentMachine().spend(
            static_cast<pcsim::Time>(static_cast<double>(bytes) * 1e9 / *disk.bytesPerSecond));
}

void CountGrowth(int64_t end, int64_t size) {
    if (Dos().diskModel.full && end > size)
        Dos().bytesAdded += static_cast<uint64_t>(end - size);
}

int64_t HostRead(int fd, void* data, uint64_t bytes, int& code) {
    code = 0;
    uint64_t done = 0;
    char* p = static_cast<char*>(data);
    while (done < bytes) {
        ssize_t n = ::read(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = RtDiskRead;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool NotOpen(int handle, std::string_view name) {
    if (handle >= 0)
        return false;
    IoOutcome(RtFileNotOpen, name);
    return true;
}

} // namespace dos::detail

namespace dos {

void IoCheckOff() {
    detail::Dos().checkNext = false;
}

int IoResult() {
    int code = detail::Dos().ioResult;
    detail::Dos().ioResult = 0;
    return code;
}

} // namespace dos
