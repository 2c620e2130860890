// Record files, text files and the directory search, on host files through the drive table.
#include "platform/dos_state.h"
#include "platform/machine/machine.h"
#include "platform/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

} // namespace dos::detail

namespace dos {

using detail::Dos;
using detail::IoOutcome;

namespace {

int ErrnoToDos(int e, bool writing) {
    switch (e) {
    case ENOENT:
        return DosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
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

int OpenHost(std::string_view name, int flags, int& fd) {
    std::string path;
    int code = Dos().drives.resolve(name, path);
    if (code != 0)
        return code;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return DosAccessDenied;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (exists && writing && detail::IsDiskImage(st.st_dev, st.st_ino))
        return DosAccessDenied; // a disk's image is read through the disk calls only
    // A file the run reads, or one the platform writes, is in use: the program's own files
    // may not be one of them.
    pcsim::RunFiles& files = pcsim::CurrentRunFiles();
    using Holder = pcsim::RunFiles::Holder;
    if (exists && writing && !files.clash(pcsim::IdOf(st), Holder::Program).empty())
        return DosAccessDenied;
    if (exists && !writing && files.isPlatformOutput(pcsim::IdOf(st))) {
        // still an input: the output written at the end leaves it as it is
        files.addInput(pcsim::IdOf(st), "a file the program reads", Holder::Program);
        return DosAccessDenied;
    }
    // Without waiting, so that a FIFO cannot hang the open; only regular files are DOS files
    // (a FIFO or a device would hang or never end a read).
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return ErrnoToDos(errno, (flags & O_ACCMODE) != O_RDONLY);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return DosAccessDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!writing)
        files.addInput(pcsim::IdOf(st), "a file the program reads", Holder::Program);
    else if (flags & O_TRUNC)
        files.addOutput(pcsim::IdOf(st), "a file the program writes", Holder::Program);
    return 0;
}

int64_t HostSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

constexpr uint64_t MaxFileBytes = 0xFFFFFFFF;

// What a write of `bytes` at `pos` in a file of `size` bytes may put on the disk: all of it,
// or with `partial` what the disk-full limit and the FAT file size leave; -1 with `code`
// when a whole write does not fit. A FAT file holds at most 4 GiB - 1 bytes: a write past
// that ends there, as on a full disk, instead of wrapping a 32-bit size.
int64_t WriteAllowance(int64_t pos, int64_t size, uint64_t bytes, bool partial, int& code) {
    const auto& cfg = pcsim::CurrentMachine().config();
    uint64_t allowed = bytes;
    if (cfg.diskFull) {
        uint64_t growth = pos + static_cast<int64_t>(bytes) > size
                              ? static_cast<uint64_t>(pos + bytes - size)
                              : 0;
        const uint64_t added = Dos().bytesAdded;
        uint64_t room = *cfg.diskFull > added ? *cfg.diskFull - added : 0;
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
    const auto& cfg = pcsim::CurrentMachine().config();
    if (cfg.diskSpeed && bytes > 0)
        pcsim::CurrentMachine().spend(
            static_cast<pcsim::Time>(static_cast<double>(bytes) * 1e9 / *cfg.diskSpeed));
}

// The bytes a write that ends at `end` adds to a file of `size` bytes, for the disk-full
// limit.
void CountGrowth(int64_t end, int64_t size) {
    if (pcsim::CurrentMachine().config().diskFull && end > size)
        Dos().bytesAdded += static_cast<uint64_t>(end - size);
}

// A host disk without room, or a file past the host's file-size limit.
bool HostDiskFull(int e) {
    return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

// All of `bytes` to the host file; returns the bytes written, with `code` when not all.
// `full` tells a full host disk (a write short of room is one too).
uint64_t HostWrite(int fd, const char* p, uint64_t bytes, int& code, bool* full = nullptr) {
    uint64_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? ErrnoToDos(errno, true) : RtDiskWrite;
            if (full)
                *full = n == 0 || HostDiskFull(errno);
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

// After a short write from `pos`: the file keeps `kept` of the written bytes and nothing
// past them that it did not hold before (its size was `size`), and its position is after them.
void CutShortWrite(int fd, int64_t pos, uint64_t kept, int64_t size) {
    const int64_t end = pos + static_cast<int64_t>(kept);
    if (::ftruncate(fd, std::max(end, size)) != 0) {
        // the disk keeps the torn bytes; the position still goes back
    }
    lseek(fd, end, SEEK_SET);
}

// What a write with a disk speed hands to the host once its time has passed; kept between
// writes, so that a recording's banks do not allocate.
std::vector<char> WriteCopy;

// One write of `bytes` at the file's position, through the disk-full limit and the disk's
// speed. `partial` allows writing what fits, in whole records of `recordSize` bytes; returns
// the bytes written, or -1 with `code`. A full host disk is the same short write: the file
// keeps the whole records that fit (none for a whole write), as it was before the rest.
// As DOS does, the write takes the caller's bytes when it is called: an interrupt routine
// filling the buffer while the write's time passes changes nothing on the disk.
int64_t DiskWrite(int fd, const void* data, uint64_t bytes, bool partial, uint32_t recordSize,
                  int& code) {
    code = 0;
    const auto& cfg = pcsim::CurrentMachine().config();
    const int64_t pos = lseek(fd, 0, SEEK_CUR);
    const int64_t size = HostSize(fd);
    const int64_t allowed = WriteAllowance(pos, size, bytes, partial, code);
    if (allowed < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    if (cfg.diskSpeed && allowed > 0) {
        WriteCopy.assign(p, p + allowed);
        p = WriteCopy.data();
        SpendDiskTime(static_cast<uint64_t>(allowed));
    }
    bool full = false;
    uint64_t done = HostWrite(fd, p, static_cast<uint64_t>(allowed), code, &full);
    if (full) {
        done = partial ? done - done % recordSize : 0;
        CutShortWrite(fd, pos, done, size);
        code = partial ? 0 : RtDiskWrite;
    }
    CountGrowth(pos + static_cast<int64_t>(done), size);
    if (code != 0 && !partial)
        return -1;
    return static_cast<int64_t>(done);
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

void OpenRecordFile(File& f, std::string_view name, uint32_t recordSize, int flags) {
    if (f.handle >= 0) {
        ::close(f.handle);
        f.handle = -1;
    }
    f.name = std::string(name);
    f.recordSize = recordSize == 0 ? 1 : recordSize;
    int fd = -1;
    int code = OpenHost(name, flags, fd);
    if (code == 0)
        f.handle = fd;
    IoOutcome(code, name);
}

bool NotOpen(int handle, std::string_view name) {
    if (handle >= 0)
        return false;
    IoOutcome(RtFileNotOpen, name);
    return true;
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
    DiskWrite(f.handle, data, static_cast<uint64_t>(count) * f.recordSize, false, f.recordSize,
              code);
    IoOutcome(code, f.name);
}

uint32_t BlockWrite(File& f, const void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return 0;
    int code = 0;
    int64_t done = DiskWrite(f.handle, data, static_cast<uint64_t>(count) * f.recordSize, true,
                             f.recordSize, code);
    IoOutcome(code, f.name);
    return done < 0 ? 0 : static_cast<uint32_t>(done / f.recordSize);
}

void ReadRecords(File& f, void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return;
    int code = 0;
    uint64_t want = static_cast<uint64_t>(count) * f.recordSize;
    int64_t done = HostRead(f.handle, data, want, code);
    if (code == 0 && static_cast<uint64_t>(done) < want)
        code = RtDiskRead; // read past the end
    IoOutcome(code, f.name);
}

uint32_t BlockRead(File& f, void* data, uint32_t count) {
    if (NotOpen(f.handle, f.name))
        return 0;
    int code = 0;
    int64_t done = HostRead(f.handle, data, static_cast<uint64_t>(count) * f.recordSize, code);
    IoOutcome(code, f.name);
    return done < 0 ? 0 : static_cast<uint32_t>(done / f.recordSize);
}

void Seek(File& f, uint32_t record) {
    if (NotOpen(f.handle, f.name))
        return;
    off_t target = static_cast<off_t>(record) * f.recordSize;
    IoOutcome(lseek(f.handle, target, SEEK_SET) == target ? 0 : RtDiskRead, f.name);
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
    std::string path;
    int code = Dos().drives.resolve(f.name, path);
    if (code == 0 && ::unlink(path.c_str()) != 0)
        code = ErrnoToDos(errno, true);
    IoOutcome(code, f.name);
}

// ---------------------------------------------------------------- text files

namespace {
constexpr size_t TextBufferSize = 65536;
constexpr char DosEndOfFile = 0x1A;
// Output DOS has written reaches the host file in writes of at least HostWriteSize bytes
// that end on a page of the file, the rest with the next one: the host writes such runs at
// a fraction of the cost of 64 KiB that start and end inside pages.
constexpr size_t HostWriteSize = 1 << 20;
constexpr uint64_t HostPageSize = 4096;
// A long file's blocks are reserved on the host ahead of its writes, this much at a time and
// without changing its size (a file system such as ext4 then writes it at two thirds of the
// cost); the reserve past its end is given back when the file is closed.
constexpr uint64_t HostReserveStep = 4 << 20;

void ReserveOnHost(TextFile& f, uint64_t end) {
    if (end <= f.reserved)
        return;
    const uint64_t from = std::max(f.reserved, f.fileSize - f.held);
    const uint64_t step = std::max(HostReserveStep, end - from);
    // A file system without reserves, or without room for one, writes as it would anyway.
    fallocate(f.handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(step));
    f.reserved = from + step;
}

// The reserve past the file's end goes back to the host's free space.
void ReturnReserve(TextFile& f) {
    if (f.reserved == 0)
        return;
    const off_t end = lseek(f.handle, 0, SEEK_CUR);
    if (end >= 0 && ftruncate(f.handle, end) != 0) {
        // the file keeps its size; only the reserve stays with it
    }
    f.reserved = 0;
}

// Hands the first `bytes` of the written output to the host; the rest moves to the start.
// A failed host write loses what the buffer holds, as a failed DOS write does.
int PassToHost(TextFile& f, size_t bytes) {
    int code = 0;
    if (bytes >= HostWriteSize)
        ReserveOnHost(f, f.fileSize - f.held + bytes);
    const int64_t pos = static_cast<int64_t>(f.fileSize - f.held);
    bool full = false;
    HostWrite(f.handle, f.buffer.data(), bytes, code, &full);
    if (code != 0) {
        if (full) { // the file ends where this write began, as after a refused DOS write
            CutShortWrite(f.handle, pos, 0, pos);
            f.fileSize = static_cast<uint64_t>(pos);
        }
        f.bufferPos = f.held = 0;
        return code;
    }
    std::memmove(f.buffer.data(), f.buffer.data() + bytes, f.bufferPos - bytes);
    f.bufferPos -= bytes;
    f.held -= bytes;
    return 0;
}

// Output is written when TextBufferSize bytes or more are pending, all of them at once:
// through the disk-full limit, the FAT file size and the disk's time as any DOS write, a
// refused write failing whole. The file only grows at its end, so its size is its position.
// `all`: everything written goes to the host now.
int FlushText(TextFile& f, bool all = false) {
    const size_t pending = f.bufferPos - f.held;
    int code = 0;
    if (pending > 0) {
        const int64_t size = static_cast<int64_t>(f.fileSize);
        if (WriteAllowance(size, size, pending, false, code) < 0) {
            f.bufferPos = f.held; // what was written before still reaches the file
            all = true;
        } else {
            SpendDiskTime(pending);
            CountGrowth(size + static_cast<int64_t>(pending), size);
            f.fileSize += pending;
            f.held = f.bufferPos;
        }
    }
    size_t toHost = f.held;
    if (!all && toHost < HostWriteSize)
        return code;
    if (!all) // up to the last page boundary of the file
        toHost -= static_cast<size_t>(f.fileSize % HostPageSize);
    const int hostCode = PassToHost(f, toHost);
    return code != 0 ? code : hostCode;
}

// Room for `bytes` behind the pending output; the buffer grows a step at a time, so that a
// short file touches little memory.
char* OutputRoom(TextFile& f, size_t bytes) {
    constexpr size_t GrowthStep = 4096;
    if (f.buffer.size() - f.bufferPos < bytes) {
        f.buffer.reserve(HostWriteSize + TextBufferSize + 2 * GrowthStep);
        f.buffer.resize(f.bufferPos + bytes + GrowthStep);
    }
    return f.buffer.data() + f.bufferPos;
}

// A line for a file that is not open for output is made here, then refused by EndTextLines.
std::string RefusedLine;

bool FillText(TextFile& f) {
    if (f.atEnd)
        return false;
    if (f.bufferPos < f.buffer.size())
        return true;
    int code = 0;
    f.buffer.resize(TextBufferSize);
    int64_t n = HostRead(f.handle, f.buffer.data(), TextBufferSize, code);
    if (code != 0) {
        f.buffer.clear();
        IoOutcome(code, f.name);
        f.atEnd = true;
        return false;
    }
    f.buffer.resize(static_cast<size_t>(n));
    f.bufferPos = 0;
    if (n == 0)
        f.atEnd = true;
    return n > 0;
}

void OpenText(TextFile& f, std::string_view name, bool output) {
    if (f.handle >= 0) {
        if (f.output) { // what DOS has written stays; the pending output is dropped
            PassToHost(f, f.held);
            ReturnReserve(f);
        }
        ::close(f.handle);
        f.handle = -1;
    }
    f = TextFile{};
    f.name = std::string(name);
    f.output = output;
    int fd = -1;
    int code = OpenHost(name, output ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY, fd);
    if (code == 0)
        f.handle = fd;
    IoOutcome(code, name);
}
} // namespace

void RewriteText(TextFile& f, std::string_view name) {
    OpenText(f, name, true);
}
void ResetText(TextFile& f, std::string_view name) {
    OpenText(f, name, false);
}

namespace {
void AppendText(TextFile& f, std::string_view text, bool endLine) {
    if (NotOpen(f.handle, f.name))
        return;
    if (!f.output) {
        IoOutcome(RtNotOpenForOutput, f.name);
        return;
    }
    char* room = OutputRoom(f, text.size() + 2);
    if (!text.empty()) // an empty view may hold no pointer at all
        std::memcpy(room, text.data(), text.size());
    f.bufferPos += text.size();
    if (endLine) {
        room[text.size()] = '\r';
        room[text.size() + 1] = '\n';
        f.bufferPos += 2;
    }
    int code = f.bufferPos - f.held >= TextBufferSize ? FlushText(f) : 0;
    IoOutcome(code, f.name);
}
} // namespace

// Lines end a run where the buffer reaches TextBufferSize, so that each flush comes after
// the same line as with WriteTextLn. A file not open for output takes a line a run.
char* TextLinesRoom(TextFile& f, size_t lineRoom, char*& limit) {
    if (f.handle < 0 || !f.output) {
        RefusedLine.resize(lineRoom);
        limit = RefusedLine.data();
        return limit;
    }
    const size_t threshold = f.held + std::max(TextBufferSize, f.bufferPos - f.held);
    char* room = OutputRoom(f, threshold - f.bufferPos + lineRoom);
    limit = f.buffer.data() + threshold;
    return room;
}

// Each line is one operation for the I/O check and the machine's count of program work.
void EndTextLines(TextFile& f, const char* end, size_t lines) {
    if (lines == 0)
        return;
    if (f.handle < 0 || !f.output) {
        for (size_t i = 0; i < lines; ++i)
            IoOutcome(f.handle < 0 ? RtFileNotOpen : RtNotOpenForOutput, f.name);
        return;
    }
    f.bufferPos = static_cast<size_t>(end - f.buffer.data());
    if (lines > 1) { // all but the last succeed: only the first of them finds the check off
        pcsim::Machine& machine = pcsim::CurrentMachine();
        for (size_t i = 2; i < lines; ++i)
            machine.noteProgramWork();
        IoOutcome(0, f.name);
    }
    // The last line is the one that can fill the buffer, as with WriteTextLn.
    int code = f.bufferPos - f.held >= TextBufferSize ? FlushText(f) : 0;
    IoOutcome(code, f.name);
}

void WriteText(TextFile& f, std::string_view text) {
    AppendText(f, text, false);
}
void WriteTextLn(TextFile& f, std::string_view text) {
    AppendText(f, text, true);
}

std::string ReadTextLn(TextFile& f, size_t maxLength) {
    std::string line;
    if (NotOpen(f.handle, f.name))
        return line;
    if (f.output) {
        IoOutcome(RtNotOpenForInput, f.name);
        return line;
    }
    while (FillText(f)) {
        char c = f.buffer[f.bufferPos];
        if (c == DosEndOfFile) {
            f.atEnd = true;
            break;
        }
        ++f.bufferPos;
        if (c == '\n')
            break;
        if (c == '\r') {
            if (FillText(f) && f.buffer[f.bufferPos] == '\n')
                ++f.bufferPos;
            break;
        }
        if (line.size() < maxLength)
            line.push_back(c);
    }
    IoOutcome(0, f.name);
    return line;
}

bool EofText(TextFile& f) {
    if (NotOpen(f.handle, f.name))
        return true;
    bool end = f.output ? false : !FillText(f) || f.buffer[f.bufferPos] == DosEndOfFile;
    IoOutcome(0, f.name);
    return end;
}

void CloseText(TextFile& f) {
    if (NotOpen(f.handle, f.name))
        return;
    int code = 0;
    if (f.output) {
        code = FlushText(f, true);
        ReturnReserve(f);
    }
    if (::close(f.handle) != 0 && code == 0)
        code = RtDiskWrite;
    f.handle = -1;
    IoOutcome(code, f.name);
}

void IoCheckOff() {
    Dos().checkNext = false;
}

int IoResult() {
    int code = Dos().ioResult;
    Dos().ioResult = 0;
    return code;
}

// ---------------------------------------------------------------- directory search

int FindFirst(std::string_view pattern, std::string& foundName) {
    std::string folder, namePattern;
    int code = Dos().drives.resolvePattern(pattern, folder, namePattern);
    if (code != 0)
        return code;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return DosPathNotFound;
    std::vector<std::string> matches;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') // hidden on the host: not searched
            continue;
        struct stat st {};
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (pcsim::WildcardMatch(namePattern, name))
            matches.push_back(name);
    }
    closedir(dir);
    if (matches.empty()) {
        bool wild = namePattern.find_first_of("*?") != std::string::npos;
        return wild ? DosNoMoreFiles : DosFileNotFound;
    }
    foundName = *std::min_element(matches.begin(), matches.end());
    return 0;
}

std::string DirectoryPart(std::string_view name) {
    size_t cut = name.find_last_of("\\:/");
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

bool SameFile(std::string_view a, std::string_view b) {
    std::string pathA, pathB;
    struct stat fileA {};
    struct stat fileB {};
    const pcsim::DriveTable& drives = Dos().drives;
    return drives.resolve(a, pathA) == 0 && drives.resolve(b, pathB) == 0 &&
           stat(pathA.c_str(), &fileA) == 0 && stat(pathB.c_str(), &fileB) == 0 &&
           fileA.st_dev == fileB.st_dev && fileA.st_ino == fileB.st_ino;
}

} // namespace dos
