#include "capture/bank_recording.h"

#include "capture/receiver.h"

using namespace dos;

int32_t BytesWritten = 0;

namespace {

constexpr uint32_t BankBytes = BankWords * 2;

void ReportLostBanks(uint32_t lost) {
    WriteLn();
    WriteLn("Overrun: " + IntToStr(lost) + " bank(s) lost, the disk is too slow");
    ShowBytesWritten();
    Write(" bytes written");
}

} // namespace

void ShowBytesWritten() {
    WriteInt(BytesWritten, 10);
}

void RecordBanksUntilKey(File& file) {
    uint32_t banksWritten = 0;
    for (;;) {
        if (uint32_t lost = SkipLostBanks(banksWritten))
            ReportLostBanks(lost);
        if (CurrentBank != BankToWrite) {
            WriteRecords(file, CaptureBank[BankToWrite], 1);
            BytesWritten += BankBytes;
            ++banksWritten;
            WriteChar('\r');
            ShowBytesWritten();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            // The other bank filled up during the write: the capture went on into the bank
            // just written before the disk had all of it.
            if (BanksCompleted > banksWritten)
                ReportLostBanks(1);
        }
        if (KeyPressed())
            break;
        if (ReceiverSignalLost()) {
            WriteLn();
            Write("No signal from the receiver card, recording stopped");
            break;
        }
    }
}
