// RecordToFile: one whole recording, from the recording look to the patched WAV header.
#include "windows-recorder/tormixel.h"

#include "capture/receiver.h"
#include "capture/wav_header.h"
#include "platform/run/window_program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

volatile uint8_t StopRequested = 0;
uint32_t BytesWritten = 0;
std::string DestinationName;
uint32_t TormixelBankLimit = TormixelMaxBanks;

using namespace vcl;

namespace {

// The two capture banks, bank 0 taken first and released last.
struct CaptureBanks {
    CaptureBanks() {
        CountingBank[0] = static_cast<uint16_t*>(dos::GetMem(TormixelBankBytes));
        try {
            CountingBank[1] = static_cast<uint16_t*>(dos::GetMem(TormixelBankBytes));
        } catch (...) {
            release();
            throw;
        }
    }
    ~CaptureBanks() { release(); }
    void release() {
        for (int b : {1, 0}) {
            if (CountingBank[b])
                dos::FreeMem(CountingBank[b]);
            CountingBank[b] = nullptr;
        }
    }
};

// The look of an idle window, for a recording that could not start.
void RestoreIdleLook(TSPDIFForm& f) {
    f.RecordButton->SetCaption("Record");
    f.CheckPanel->Hide();
    f.BytesPanel->Hide();
}

constexpr int StatusLabelLeft = 128; // as designed

enum class LoopEnd { Asked, SignalLost, SizeLimit, DiskFull };

// The recording's file stream, program-wide so that an end that unwinds nothing (the window
// system gone, when Qt ends the process with exit()) can still finish the file.
std::optional<TFileStream> Stream;
bool FilePending = false; // created, and its header not patched yet

// Steps 10.1 to 10.7: writes every bank the capture fills until a stop is asked for. A bank
// that does not reach the disk whole ends the loop: the disk is full.
LoopEnd BankLoop(TSPDIFForm& f, uint32_t& banksLost) {
    uint32_t banksDone = 0; // written or lost
    uint32_t banksInFile = 0;
    for (;;) {
        if (CurrentBank != BankToWrite) {
            banksLost += SkipLostBanks(banksDone);
            const uint32_t reached = Stream->Write(CountingBank[BankToWrite], TormixelBankBytes);
            ++banksDone;
            ++banksInFile;
            BytesWritten += TormixelBankBytes;
            f.ResourceLabel->SetCaption(Format("%d%%", {int64_t{LoadPercent(IrqWordCount)}}));
            f.StatusLabel->SetCaption(Format("%d", {int64_t{BytesWritten}}));
            f.StatusLabel->Repaint();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            if (reached < TormixelBankBytes)
                return LoopEnd::DiskFull;
            Application->ProcessMessages();
            if (banksInFile >= TormixelBankLimit)
                return LoopEnd::SizeLimit;
        } else {
            if (ReceiverSignalLost())
                return LoopEnd::SignalLost;
            dos::Idle();
        }
        // A closed window ends the program: the recording ends as through Exit.
        if (StopRequested || Application->Terminated())
            return LoopEnd::Asked;
    }
}

// The recording's end: disarmed, closed, and the header patched; a file that did not get
// even the whole header is no WAV file and goes. Returns the short write's note, or empty.
std::string FinishFile(bool& removed) {
    removed = false;
    if (ReceiverArmed)
        DisarmReceiver();
    const uint32_t kept = Stream->Position();
    const bool shortWrite = kept != BytesWritten;
    Stream.reset();
    FilePending = false;
    if (shortWrite && kept < WavHeaderBytes) {
        dos::File file;
        file.name = DestinationName;
        dos::IoCheckOff();
        dos::Erase(file);
        removed = dos::IoResult() == 0;
        return removed ? "Disk full, recording ended early: no room for the WAV header, " +
                             DestinationName + " removed"
                       : "Disk full, recording ended early: no room for the WAV header in " +
                             DestinationName;
    }
    FinaliseWavHeader(DestinationName);
    if (!shortWrite)
        return {};
    return "Disk full, recording ended early: " + std::to_string(kept) + " bytes kept in " +
           DestinationName;
}

// A recording ended from outside (a stop signal, the display gone), told on standard error
// as the DOS recorders tell it: what the file kept, or the short write's note.
void TellEndedEarly(const std::string& diskNote) {
    std::string note = diskNote;
    if (note.empty() && BytesWritten == 0)
        note = "Recording ended early: " + std::to_string(WavHeaderBytes) + " bytes kept in " +
               DestinationName + " (the WAV header, no samples)";
    else if (note.empty())
        note = "Recording ended early: " + std::to_string(BytesWritten) + " bytes kept in " +
               DestinationName;
    std::fprintf(stderr, "TORMIXEL: %s\n", note.c_str());
}

// The way out past every handler: Qt ends the process with exit() when its connection to
// the display breaks (the window killed, the X server or the session ending).
void FinishFileAtExit() {
    if (!FilePending)
        return;
    try {
        bool removed = false;
        TellEndedEarly(FinishFile(removed));
    } catch (...) {
        std::fprintf(stderr, "TORMIXEL: %s left unfinished\n", DestinationName.c_str());
    }
}

} // namespace

int LoadPercent(uint16_t irqWordCount) {
    return static_cast<int>(std::nearbyint((irqWordCount - 1024) * 100 / 1024.0));
}

bool RecordToFile(TSPDIFForm& f) {
    f.MediaPlayer1->Close();
    f.RecordButton->SetCaption("Stop     ");
    f.RecordButton->Repaint();
    f.StatusText->Show(); // after a short write's line
    f.StatusLabel->SetBounds(StatusLabelLeft, f.StatusLabel->Top(), f.StatusLabel->Width(),
                             f.StatusLabel->Height());
    f.BytesPanel->Show();
    f.CheckPanel->Show();
    f.BytesPanel->Repaint();
    f.CheckPanel->Repaint();

    static const bool atExit = std::atexit(&FinishFileAtExit) == 0;
    (void)atExit;
    std::optional<CaptureBanks> banks;
    try {
        banks.emplace();
        DestinationName = f.SaveDialog1->FileName;
        CurrentBank = 0;
        BankToWrite = 0;
        WriteIndex = 0;
        BytesWritten = 0;
        StopRequested = 0;
        Stream.emplace(DestinationName, fmCreate);
    } catch (...) {
        banks.reset();
        RestoreIdleLook(f);
        throw;
    }
    FilePending = true;
    PlaceWavHeader();
    CaptureStyle = WindowsRecorder;
    ArmReceiver();

    uint32_t banksLost = 0;
    LoopEnd end;
    try {
        end = BankLoop(f, banksLost);
    } catch (...) {
        // The program ends inside the message processing: what is on disk stays a valid file.
        const bool signalled = dos::IsStopSignal(std::current_exception());
        try {
            bool removed = false;
            const std::string note = FinishFile(removed);
            if (signalled)
                TellEndedEarly(note);
        } catch (...) {
        }
        banks.reset();
        throw;
    }

    DisarmReceiver();
    if (Stream->Position() != BytesWritten) {
        // Wider than the room beside "Recording size :": it takes the panel's whole line.
        f.StatusText->Hide();
        f.StatusLabel->SetBounds(f.StatusText->Left(), f.StatusLabel->Top(), f.StatusLabel->Width(),
                                 f.StatusLabel->Height());
        f.StatusLabel->SetCaption("STREAMSIZE ERROR");
        f.StatusLabel->Repaint();
    }
    bool removed = false;
    const std::string diskNote = FinishFile(removed);
    banks.reset();
    if (end == LoopEnd::Asked && Application->StopSignalPending())
        TellEndedEarly(diskNote);

    // The boxes come while the panels still show the recording's figures.
    if (!diskNote.empty())
        Application->ShowMessage(diskNote);
    if (banksLost > 0)
        Application->ShowMessage("Overrun: " + std::to_string(banksLost) +
                                 " bank(s) lost, the disk is too slow");
    if (end == LoopEnd::SignalLost)
        Application->ShowMessage("No signal from the receiver card, recording stopped");
    else if (end == LoopEnd::SizeLimit)
        Application->ShowMessage("File size limit reached, recording stopped");
    f.CheckPanel->Hide();
    f.BytesPanel->Hide();
    // Ended by the recording itself: the button starts the next one.
    if (end != LoopEnd::Asked)
        f.RecordButton->SetCaption("Record");
    return !removed;
}
