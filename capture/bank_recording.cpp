#include "capture/bank_recording.h"

#include "capture/receiver.h"

using namespace dos;

uint32_t FileBankLimit = LargestFileBanks;
uint32_t BytesWritten = 0;

namespace {

static_assert(BankBytes == BankWords * 2);
static_assert(uint64_t{LargestFileBanks} * BankBytes - 8 <= UINT32_MAX);
static_assert(uint64_t{LargestFileBanks + 1} * BankBytes - 8 > UINT32_MAX);

void ShowCountInPlace() {
    WriteChar('\r');
    ShowBytesWritten();
}

void ShowCountLine() {
    ShowBytesWritten();
    Write(" bytes written");
}

} // namespace

const ProgressDisplay ByteCountDisplay = {&ShowCountInPlace, &ShowCountLine};

void ShowBytesWritten() {
    WriteInt(BytesWritten, 10);
}

void RecordBanksUntilKey(File& file, const ProgressDisplay& display) {
    uint32_t banksWritten = 0; // written or lost: bank banksWritten + 1 is the next one
    uint32_t banksInFile = 0;
    for (;;) {
        if (uint32_t lost = SkipLostBanks(banksWritten)) {
            WriteLn();
            WriteLn("Overrun: " + IntToStr(lost) + " bank(s) lost, the disk is too slow");
            display.wholeLine();
        }
        // The next bank is whole while the capture fills the other one; the write takes its
        // bytes at the call, so nothing may come between this test and the write.
        if (BanksCompleted == banksWritten + 1) {
            WriteRecords(file, CaptureBank[BankToWrite], 1);
            BytesWritten += BankBytes;
            ++banksWritten;
            ++banksInFile;
            display.afterBank();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
            if (banksInFile >= FileBankLimit) {
                SayFileSizeLimitReached();
                break;
            }
        }
        if (KeyOrSignalLost())
            break;
    }
}

void SayFileSizeLimitReached() {
    WriteLn();
    Write("File size limit reached, recording stopped");
}

bool KeyOrSignalLost() {
    if (KeyPressed())
        return true;
    if (!ReceiverSignalLost())
        return false;
    WriteLn();
    Write("No signal from the receiver card, recording stopped");
    return true;
}
