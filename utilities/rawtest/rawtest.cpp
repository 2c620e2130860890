// RAWTEST: the raw word stream of the receiver card, bank by bank, into G:TEST.RAW.
#include "utilities/rawtest/rawtest.h"

#include "capture/bank_recording.h"
#include "capture/receiver.h"
#include "platform/dos/dos.h"

using namespace dos;

namespace {

const char* const RawFileName = "G:TEST.RAW";

File RawFile;

} // namespace

void RawTest() {
    CurrentBank = 0;
    BankToWrite = 0;
    WriteIndex = 0;
    BytesWritten = 0;
    WriteLn();
    WriteLn(std::string("Writing to ") + RawFileName);
    ShowBytesWritten();
    Write(" bytes written");
    Rewrite(RawFile, RawFileName, BankWords * 2);
    CaptureStyle = RawWriter;
    ArmReceiver();
    RecordBanksUntilKey(RawFile);
    DisarmReceiver();
    Close(RawFile);
    WriteLn();
}
