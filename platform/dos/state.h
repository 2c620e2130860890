// State of the DOS services behind dos.h: the screen, the program's parameters,
// the I/O check, the heap, the disk accounting and the exit procedures.
#pragma once

#include "device.h"
#include "dos.h"
#include "drives.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace pcsim {
class DiskDrive;
}

namespace dos::detail {

// What a person sees on an 80-column screen: every row written so far, the cursor, and the
// bytes passed through to the host terminal as they are written.
class Screen {
  public:
    static constexpr int Columns = 80;
    static constexpr int VisibleRows = 25;
    // Rows kept for the final screen text; older ones scroll away, so a program that writes
    // for hours holds a bounded screen.
    static constexpr size_t KeptRows = 50000;

    explicit Screen(std::FILE* host = nullptr);
    // `echo` false: the host has shown it already (a line typed at the terminal).
    void put(char c, bool echo = true);
    void newLine(bool echo = true);
    void moveTo(int column, int visibleRow); // 1-based, as GotoXY
    int visibleRow() const;                  // 1-based, as WhereY
    int column() const { return column_; }
    // The text a person would see: rows up to the last one with text, blanks trimmed.
    std::string text() const;
    const std::deque<std::string>& rows() const { return rows_; }
    bool hostFailed() const { return hostFailed_; }
    void flush();
    // Takes the host's cursor to a fresh line when the host is a terminal and the cursor's
    // line has text: at the program's end, so that the shell's prompt leaves that line alone,
    // and before a note on standard error. The model's cursor stays where it is; a line end
    // the program writes next is not repeated on the host.
    void breakHostLine();
    bool sharesTerminalWith(int fd) const;

  private:
    void emit(const char* data, size_t n);
    void putChar(char c);
    void lineFeed();
    int firstVisible() const;

    std::FILE* host_;
    std::deque<std::string> rows_;
    size_t row_ = 0;
    int column_ = 0;
    bool hostFailed_ = false;
    bool unflushed_ = false; // written since the last flush
    bool echo_ = true;
    bool hostIsTerminal_ = false;
    bool hostLineHasText_ = false; // what the host shows on the cursor's line
    bool hostLineBroken_ = false;  // breakHostLine ended the host's line for the model
};

// Writes one note line on standard error ("pcsim: ..."), on a line of its own when the
// console's terminal shows it.
void Note(const std::string& line);

// A program that only polls the keyboard for this long, with no key able to come, waits for
// a key forever: it is ended.
constexpr pcsim::Time KeyWaitLimit = 10 * pcsim::Second;
// Empty key polls in a row, with no work between them, that make a polling loop (KeyPressed).
constexpr int PollsThatWait = 3;

// How the disk behind the drives takes writes: the bytes files may grow by in all before it
// is full, and the bytes a virtual second it writes (none: no limit, instant).
struct DiskModel {
    std::optional<uint64_t> full;
    std::optional<uint64_t> bytesPerSecond;
};

struct State {
    std::vector<std::string> args; // args[0]: the program's own path
    std::string programName = "PROGRAM";
    Screen screen{nullptr};
    std::vector<std::function<void()>> exitProcs;
    std::vector<void (*)()> exitProcsOnce;

    int emptyPollRun = 0;         // KeyPressed calls in a row that found nothing, no work between
    uint64_t keyPollWork = 0;     // the machine's program work count at that poll
    pcsim::Time keyWaitSince = 0; // start of the current run of polls with no work between
    bool checkNext = true;        // the I/O check, for the next file operation
    int ioResult = 0;

    std::unordered_map<void*, size_t> heapBlocks;
    uint64_t heapUsed = 0;
    uint64_t heapLimit = 409600;

    pcsim::DriveTable drives{{{'C', "."}}};
    std::map<char, std::shared_ptr<const pcsim::DiskDrive>> disks; // for the disk calls
    DiskModel diskModel;
    uint64_t bytesAdded = 0; // growth of files on all drives, for the disk-full limit
    uint32_t randomState = 1;
    bool randomSeeded = false;
};

State& Dos();
bool HaveDos();
void SetDos(State* state);

// Whether a host file is the image of a disk behind a drive letter: it is never opened for
// writing, so a program cannot change what it reads through the disk calls.
bool IsDiskImage(dev_t device, ino_t inode);

// Ends the checked operation with the run-time error, or records `code` for IoResult when
// the check was off. Returns true when the operation may go on (code 0).
bool IoOutcome(int code, std::string_view subject);

} // namespace dos::detail
