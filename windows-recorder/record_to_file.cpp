// RecordToFile: one whole recording, from the recording look to the patched WAV header.
#include "windows-recorder/tormixel.h"

#include "capture/receiver.h"
#include "capture/wav_header.h"

#include <cmath>
#include <optional>

volatile uint8_t StopRequested = 0;
uint32_t BytesWritten = 0;
std::string DestinationName;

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

enum class LoopEnd { Asked, SignalLost, SizeLimit };

// Steps 10.1 to 10.7: writes every bank the capture fills until a stop is asked for.
LoopEnd BankLoop(TSPDIFForm& f, TFileStream& stream, uint32_t& banksLost) {
    uint32_t banksWritten = 0;
    for (;;) {
        if (CurrentBank != BankToWrite) {
            banksLost += SkipLostBanks(banksWritten);
            stream.Write(CountingBank[BankToWrite], TormixelBankBytes);
            ++banksWritten;
            BytesWritten += TormixelBankBytes;
            f.ResourceLabel->SetCaption(Format("%d%%", {int64_t{LoadPercent(IrqWordCount)}}));
            f.StatusLabel->SetCaption(Format("%d", {int64_t{BytesWritten}}));
            f.StatusLabel->Repaint();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            Application->ProcessMessages();
            if (banksWritten >= TormixelMaxBanks)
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

} // namespace

int LoadPercent(uint16_t irqWordCount) {
    return static_cast<int>(std::nearbyint((irqWordCount - 1024) * 100 / 1024.0));
}

void RecordToFile(TSPDIFForm& f) {
    f.MediaPlayer1->Close();
    f.RecordButton->SetCaption("Stop     ");
    f.RecordButton->Repaint();
    f.BytesPanel->Show();
    f.CheckPanel->Show();
    f.BytesPanel->Repaint();
    f.CheckPanel->Repaint();

    std::optional<CaptureBanks> banks;
    std::optional<TFileStream> stream;
    try {
        banks.emplace();
        DestinationName = f.SaveDialog1->FileName;
        CurrentBank = 0;
        BankToWrite = 0;
        WriteIndex = 0;
        BytesWritten = 0;
        StopRequested = 0;
        stream.emplace(DestinationName, fmCreate);
    } catch (...) {
        banks.reset();
        RestoreIdleLook(f);
        throw;
    }
    PlaceWavHeader();
    CaptureStyle = WindowsRecorder;
    ArmReceiver();

    uint32_t banksLost = 0;
    LoopEnd end;
    try {
        end = BankLoop(f, *stream, banksLost);
    } catch (...) {
        // The program ends inside the message processing: what is on disk stays a valid file.
        DisarmReceiver();
        stream.reset();
        banks.reset();
        try {
            FinaliseWavHeader(DestinationName);
        } catch (...) {
        }
        throw;
    }

    DisarmReceiver();
    if (stream->Position() != BytesWritten)
        f.StatusLabel->SetCaption("STREAMSIZE ERROR");
    stream.reset();
    banks.reset();
    FinaliseWavHeader(DestinationName);
    f.CheckPanel->Hide();
    f.BytesPanel->Hide();

    if (banksLost > 0)
        Application->ShowMessage("Overrun: " + std::to_string(banksLost) +
                                 " bank(s) lost, the disk is too slow");
    if (end == LoopEnd::SignalLost)
        Application->ShowMessage("No signal from the receiver card, recording stopped");
    else if (end == LoopEnd::SizeLimit)
        Application->ShowMessage("File size limit reached, recording stopped");
}
