// RAWTEST: the raw word stream of the receiver card, bank by bank, into G:TEST.RAW.
#include "utilities/rawtest/rawtest.h"

#include "capture/receiver.h"
#include "platform/dos.h"

using namespace dos;

namespace {

const char* const RawFileName = "G:TEST.RAW";
constexpr uint32_t BankBytes = BankWords * 2;

int32_t BytesWritten;
File RawFile;

void ShowCount() {
    WriteInt(BytesWritten, 10);
}

} // namespace

void RawTest() {
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    WriteLn();
    WriteLn(std::string("Writing to ") + RawFileName);
    ShowCount();
    Write(" bytes written");
    Rewrite(RawFile, RawFileName, BankBytes);
    CaptureStyle = RawWriter;
    ArmReceiver();
    uint32_t banksWritten = 0;
    for (;;) {
        if (uint32_t lost = SkipLostBanks(banksWritten)) {
            // The loop fell a whole bank behind: say so instead of leaving a silent gap.
            WriteLn();
            WriteLn("Overrun: " + IntToStr(lost) + " bank(s) lost, the disk is too slow");
            ShowCount();
            Write(" bytes written");
        }
        if (CurrentBank != BankToWrite) {
            WriteRecords(RawFile, CaptureBank[BankToWrite], 1);
            BytesWritten += BankBytes;
            ++banksWritten;
            WriteChar('\r');
            ShowCount();
            BankToWrite = static_cast<uint8_t>(1 - BankToWrite);
        }
        if (KeyPressed())
            break;
        if (ReceiverSignalLost()) {
            WriteLn();
            Write("No signal from the receiver card, recording stopped");
            break;
        }
    }
    DisarmReceiver();
    Close(RawFile);
    WriteLn();
}
