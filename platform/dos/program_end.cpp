// Program end: Halt, the run-time error and the exit procedures.
#include "dos.h"
#include "state.h"

#include <algorithm>
#include <string>

namespace dos {

using detail::Dos;

// Ends a program by throwing: Halt throws the exit code, RaiseRunTimeError a code with its
// finished message, so the stack unwinds to whichever caller catches them. Exit procedures are
// only stored here, in the order they were added.
void Halt(int code) {
    throw HaltRequest{code};
}

std::string RunTimeMessage(int code) {
    switch (code) {
    case DosFileNotFound:
        return "file not found";
    case DosPathNotFound:
        return "path not found";
    case DosTooManyFiles:
        return "too many open files";
    case DosAccessDenied:
        return "file access denied";
    case DosInvalidHandle:
        return "invalid file handle";
    case DosArenaTrashed:
        return "memory control blocks destroyed";
    case RtDiskRead:
        return "disk read error";
    case RtDiskWrite:
        return "disk write error";
    case RtFileNotOpen:
        return "file not open";
    case RtNotOpenForInput:
        return "file not open for input";
    case RtNotOpenForOutput:
        return "file not open for output";
    case RtInvalidNumber:
        return "invalid numeric format";
    case RtHeapOverflow:
        return "heap overflow";
    // Raised by FreeMem as a bare number, since RunTimeCode has no name for it.
    case 204:
        return "invalid pointer operation";
    default:
        return "error";
    }
}

void RaiseRunTimeError(int code, std::string_view subject) {
    // Code 2 with subject A.DAT gives "Run-time error 2: file not found (A.DAT)"; an empty subject
    // drops the brackets.
    std::string text = "Run-time error " + std::to_string(code) + ": " + RunTimeMessage(code);
    if (!subject.empty())
        text += " (" + std::string(subject) + ")";
    throw RunTimeError(code, text);
}

void AddExitProc(std::function<void()> proc) {
    Dos().exitProcs.push_back(std::move(proc));
}

void AddExitProcOnce(void (*proc)()) {
    auto& once = Dos().exitProcsOnce;
    // The function's address is the key: a repeated request returns before reaching exitProcs.
    // Procedures given straight to AddExitProc are not compared.
    if (std::find(once.begin(), once.end(), proc) != once.end())
        return;
    once.push_back(proc);
    AddExitProc(proc);
}

} // namespace dos
