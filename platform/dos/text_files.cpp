// Text files (RewriteText, WriteTextLn, ReadTextLn, ...): DOS writes of 64 KiB through the
// disk-full limit and the disk's time; what DOS has written goes to the host in long runs.
#include "dos.h"
#include "file_io.h"
#include "file_writer.h"
#include "machine.h"
#include "state.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace dos {

using namespace detail;

namespace {
constexpr size_t TextBufferSize = 65536;
constexpr char DosEndOfFile = 0x1A;
// Hands the first `bytes` of the written output to the host; the rest moves to the start.
// A failed host write loses what the buffer holds, as a failed DOS write does.
int PassToHost(TextFile& f, size_t bytes) {
    const uint64_t pos = f.fileSize - f.held;
    bool full = false;
    const int error = pcsim::append::Write(f.handle, f.reserved, f.buffer.data(), bytes, pos, full);
    if (error != 0) {
        if (full) // the file ends where this write began, as after a refused DOS write
            f.fileSize = pos;
        f.bufferPos = f.held = 0;
        return ErrnoToDos(error, true);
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
    const size_t toHost = all ? f.held : pcsim::append::Due(f.held, f.fileSize);
    if (toHost == 0 && !all)
        return code;
    const int hostCode = PassToHost(f, toHost);
    return code != 0 ? code : hostCode;
}

// Room for `bytes` behind the pending output; the buffer grows a step at a time, so that a
// short file touches little memory.
char* OutputRoom(TextFile& f, size_t bytes) {
    constexpr size_t GrowthStep = 4096;
    if (f.buffer.size() - f.bufferPos < bytes) {
        f.buffer.reserve(pcsim::append::LongWriteSize + TextBufferSize + 2 * GrowthStep);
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
            pcsim::append::ReturnReserve(f.handle, f.reserved);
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
        pcsim::append::ReturnReserve(f.handle, f.reserved);
    }
    if (::close(f.handle) != 0 && code == 0)
        code = RtDiskWrite;
    f.handle = -1;
    IoOutcome(code, f.name);
}

} // namespace dos
