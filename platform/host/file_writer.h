// Writes to host files: whole writes that tell a full host disk, a torn write cut back, and
// a growing file written in long runs on reserved blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace pcsim {

// A host disk without room, or a file past the host's file-size limit.
bool HostDiskFull(int error);

// All of `bytes` to `fd`; returns the errno of the write that stopped short (ENOSPC for one
// that wrote nothing), 0 when all went, with the bytes written in `written`.
int WriteAll(int fd, const char* data, uint64_t bytes, uint64_t& written);

// After a short write from `pos`: the file keeps `kept` of the written bytes and nothing
// past them that it did not hold before (its size was `size`), and its position is after them.
void CutShortWrite(int fd, int64_t pos, uint64_t kept, int64_t size);

// A file written only at its end, its output handed over in long runs: the host writes runs
// of at least LongWriteSize bytes that end on a page of the file at a fraction of the cost
// of short writes that start and end inside pages. A long file's blocks are reserved ahead
// of its writes, ReserveStep at a time and without changing its size (a file system such as
// ext4 then writes it at two thirds of the cost); `reserved` marks how far, and the reserve
// past the end is given back when the file is closed.
// A text file written through stdio that ends at its last whole line when a write fails: a
// write that does not fit cuts the file back to the end of its last whole line, and what
// comes after it is not written. The file is a FILE* for the writer's fprintf calls.
class LineFile {
  public:
    explicit LineFile(int fd); // takes `fd`
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    std::FILE* file() const { return file_; }
    // Flushes and closes the file: 0, or the errno of the write that failed (the file then
    // holds `kept()` bytes, all whole lines).
    int close();
    uint64_t kept() const { return kept_; }

  private:
    static ssize_t Write(void* cookie, const char* data, size_t bytes);
    static int Close(void* cookie);
    int fd_;
    std::FILE* file_ = nullptr;
    uint64_t end_ = 0;  // written
    uint64_t kept_ = 0; // the end of the last whole line written
    int error_ = 0;
};

namespace append {
constexpr size_t LongWriteSize = 1 << 20;
constexpr uint64_t PageSize = 4096;
constexpr uint64_t ReserveStep = 4 << 20;

// How many of the `held` bytes at the end of a file of `fileSize` bytes go to the host now:
// none while fewer than LongWriteSize wait, else all up to the file's last page boundary.
size_t Due(size_t held, uint64_t fileSize);

// Writes `bytes` at the file's end `pos`, reserving ahead for a long run. On failure returns
// the errno; with a full host disk (`full`) the file is cut back to `pos`.
int Write(int fd, uint64_t& reserved, const char* data, size_t bytes, uint64_t pos, bool& full);

// The reserve past the file's end goes back to the host's free space.
void ReturnReserve(int fd, uint64_t& reserved);
} // namespace append

} // namespace pcsim
