// The PC and DOS services the toolkit's DOS programs call. Every operation goes to the
// machine the program runs on (see platform/machine/machine.h); a program never reaches the
// host directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dos {

// ---------------------------------------------------------------- PC hardware

uint8_t PortInByte(uint16_t port);
uint16_t PortInWord(uint16_t port);
void PortOutByte(uint16_t port, uint8_t value);

// A handler stands for the far code pointer of an interrupt vector.
using InterruptHandler = void (*)();

InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
void DisableInterrupts();
void EnableInterrupts();

// Low word of the BIOS tick count at 0040:006C, read from memory on every call.
uint16_t BiosTickWord();

// A busy-wait pass with nothing else to do: time runs to the next device event, with the
// interrupts it brings. A loop that waits on a variable an interrupt routine writes calls
// Idle() once on each pass, after it has reread the variable:
//     while (!BlockDone) dos::Idle();
// Without it such a loop would spin at a standstill, since a memory read costs no time. A
// loop that polls a port or the keyboard needs no Idle(): each of those operations lets time
// run. Inside an interrupt routine Idle() returns at once: time runs there only through the
// routine's own port accesses, so its waits are bounded by poll counts.
void Idle();

// ---------------------------------------------------------------- memory

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
};

uint32_t Linear(FarPtr p);
// Host view of simulated memory at p; `bytes` must not run past 1 MiB.
uint8_t* HostPointer(FarPtr p, uint32_t bytes = 1);

// DOS memory by paragraphs. Returns 0 on success with the block's segment, or the DOS error
// code (8 = not enough memory) with `largest` set to the largest free block; both calls give
// 7 when a control record in the chain was overwritten.
int DosAllocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
int DosFree(uint16_t segment);

// Heap blocks. GetMem ends the program with run-time error 203 when the heap is short;
// TryGetMem returns nullptr instead.
void* GetMem(size_t bytes);
void* TryGetMem(size_t bytes);
void FreeMem(void* block);

// ---------------------------------------------------------------- console and keyboard

void Write(std::string_view text);
void WriteChar(char c);
// An integer right-aligned in `width` characters (0 = no padding).
void WriteInt(int64_t value, int width = 0);
// Fixed-point form with `decimals` decimals, right-aligned in `width` characters.
void WriteReal(double value, int width, int decimals);
void WriteLn();
inline void WriteLn(std::string_view text) {
    Write(text);
    WriteLn();
}

// A line from standard input, at most `maxLength` characters kept, CR and NUL bytes dropped;
// an empty text at its end. 65536 bytes without a line end (a stream such as /dev/zero) end
// the line there and the input with it: every later call returns an empty text at once.
std::string ReadLine(size_t maxLength = 255);

// 1-based cursor row on the 25-row screen, and cursor placement on a row.
int WhereY();
void GotoXY(int column, int row);

// Does not wait. An empty poll with nothing done since the previous one (no port access,
// file or console operation) lets time run to the next device event, as a halted CPU.
bool KeyPressed();
// Waits for a key; Ctrl-C arrives as character 3.
char ReadKey();

// ---------------------------------------------------------------- program environment

int ParamCount();
std::string ParamStr(int n);
std::string GetEnv(std::string_view name);

// ---------------------------------------------------------------- files

// DOS error codes used by the file services.
enum DosError : int {
    DosOk = 0,
    DosFileNotFound = 2,
    DosPathNotFound = 3,
    DosTooManyFiles = 4,
    DosAccessDenied = 5,
    DosInvalidHandle = 6,
    DosArenaTrashed = 7, // memory control blocks destroyed
    DosNotEnoughMemory = 8,
    DosInvalidEnvironment = 10,
    DosInvalidFormat = 11,
    DosNoMoreFiles = 18,
};

// Run-time error numbers of the I/O check (DOS codes above, and these).
enum RunTimeCode : int {
    RtDiskRead = 100,
    RtDiskWrite = 101,
    RtFileNotOpen = 103,
    RtNotOpenForInput = 104,
    RtNotOpenForOutput = 105,
    RtInvalidNumber = 106,
    RtHeapOverflow = 203,
};

// A file of fixed-size records.
struct File {
    int handle = -1;
    uint32_t recordSize = 128;
    std::string name; // as the program named it
    // The host file's position and size as the record calls left them, so that a write asks
    // the host for neither; read again from the host after a failure.
    int64_t position = 0;
    int64_t size = 0;
};

void Rewrite(File& f, std::string_view name, uint32_t recordSize); // create or truncate
void Reset(File& f, std::string_view name, uint32_t recordSize);   // open existing, read+write
void ResetReadOnly(File& f, std::string_view name, uint32_t recordSize);
void WriteRecords(File& f, const void* data, uint32_t count);
void ReadRecords(File& f, void* data, uint32_t count);
// Block transfers that report how many whole records moved instead of failing on a short one.
uint32_t BlockWrite(File& f, const void* data, uint32_t count);
uint32_t BlockRead(File& f, void* data, uint32_t count);
void Seek(File& f, uint32_t record);
uint32_t FileSize(File& f); // in records
uint32_t FilePos(File& f);
bool Eof(File& f);
void Close(File& f);
void Erase(File& f); // removes the closed file by its name

// A text file: lines end with CR LF when written; LF or CR LF when read.
struct TextFile {
    int handle = -1;
    bool output = false;
    std::string name;
    std::string buffer; // output: held up to `held`, then pending up to bufferPos; input:
                        // unread from bufferPos
    size_t bufferPos = 0;
    bool atEnd = false;
    size_t held = 0;       // output written as far as DOS goes, not yet on the host
    uint64_t fileSize = 0; // output: the bytes DOS has written to the file
    uint64_t reserved = 0; // output: the host's blocks reserved for the file up to here
};

void RewriteText(TextFile& f, std::string_view name);
void ResetText(TextFile& f, std::string_view name);
void WriteText(TextFile& f, std::string_view text);
void WriteTextLn(TextFile& f, std::string_view text = {});
// Lines written in place, for a writer of many lines: TextLinesRoom gives where the next
// line goes at the end of the pending output and sets `limit`. The writer puts lines there
// one after the other, each ended with CR LF and taking at most `lineRoom` characters, and
// stops after the first line whose end reaches `limit`, or sooner. EndTextLines takes the
// end of the last line and the count of lines: the file then stands as after as many
// WriteTextLn calls.
char* TextLinesRoom(TextFile& f, size_t lineRoom, char*& limit);
void EndTextLines(TextFile& f, const char* end, size_t lines);
std::string ReadTextLn(TextFile& f, size_t maxLength = 255);
bool EofText(TextFile& f);
void CloseText(TextFile& f);

// Check switch for the next file operation only, as {$I-} ... IOResult in the old code:
//   dos::IoCheckOff(); dos::Reset(f, name, 1); if (dos::IoResult() != 0) ...
void IoCheckOff();
int IoResult(); // the last unchecked operation's error code, then cleared

// Directory search for the first normal file matching a name with wildcards. Returns the DOS
// error code (0 = found) and the found name without drive or directory.
int FindFirst(std::string_view pattern, std::string& foundName);

// The drive and directory part of a name as typed: everything up to the last '\' or ':'.
std::string DirectoryPart(std::string_view name);

// Whether two DOS names reach the same existing host file (device and inode), however they
// are spelt: another drive letter, "." or "..", case, a hard or symbolic link.
bool SameFile(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- disk services

// Interrupt 0x21 function 0x1C, drive data, for DL = `drive` (0 = the current drive, 1 = A):
// AL, CX and DX as DOS answers them for the disk behind the letter (PCSIM_DISK_<L>).
// AL = 0xFF for a letter without a disk DOS can use (CX and DX are 0 then). The call's
// pointer to the media byte is not given.
struct DriveDataAnswer {
    uint8_t sectorsPerCluster; // AL
    uint16_t bytesPerSector;   // CX
    uint16_t clusters;         // DX: data clusters
};
DriveDataAnswer DriveData(uint8_t drive);

// Interrupt 0x25, absolute disk read, AL = `drive` (0 = A; bit 7 is ignored). With
// CX = 0xFFFF, DS:BX is the 10-byte request packet: the first sector (dword), the sector
// count (word), the buffer's offset and segment. Otherwise CX sectors from sector DX go to
// the buffer at DS:BX, on volumes of at most 65535 sectors. Carry clear: the sectors are in
// the buffer. Carry set: AX = the BIOS status in the high byte, the driver's error in the
// low byte (0x0408 a sector past the end, 0x1004 a data error).
struct DiskCallResult {
    bool carry;
    uint16_t ax;
};
DiskCallResult AbsoluteDiskRead(uint8_t drive, uint16_t cx, uint16_t dx, FarPtr dsbx);

// ---------------------------------------------------------------- conversions

// Text to a signed 32-bit integer: leading blanks, optional sign, decimal digits or '$' and
// hex digits, nothing after. Returns 0, or the 1-based position of the first bad character.
int StrToInt(std::string_view text, int32_t& value);
// Text to a real; same error position rule. A value too large for a double gives the position
// past the text (its length + 1) and leaves `value` alone; one too small to hold reads as 0.
int StrToReal(std::string_view text, double& value);
std::string IntToStr(int64_t value, int width = 0);
// A pseudo-random byte; the generator starts from the time of day.
uint8_t RandomByte();

// ---------------------------------------------------------------- program end

// The run-time error: the I/O check's failure, turned into one console line and a non-zero
// exit code by the program wrapper.
struct RunTimeError : std::runtime_error {
    int code;
    RunTimeError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

struct HaltRequest {
    int code;
};

[[noreturn]] void Halt(int code = 0);
[[noreturn]] void RaiseRunTimeError(int code, std::string_view subject);
std::string RunTimeMessage(int code);

// Exit procedures run on every way out, most recent first.
void AddExitProc(std::function<void()> proc);
// The same for a routine that must be registered once per run however often it is asked.
void AddExitProcOnce(void (*proc)());

// Runs a program's main routine on a machine configured from PCSIM_* variables; returns the
// exit code. `name` is the program's upper-case name for its messages.
int RunDosProgram(int argc, char** argv, const char* name, void (*mainRoutine)());

} // namespace dos
