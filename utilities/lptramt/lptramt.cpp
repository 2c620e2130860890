// LPTRAMT: writes a pseudo-random byte to every address of the board, reads it back at once
// and lists each address whose byte does not come back.
#include "utilities/lptramt/lptramt.h"

#include "platform/dos/dos.h"

using namespace dos;

uint8_t ControlShadow;
uint8_t TestPattern[MemorySize];

namespace {

// Control bits, as the standard PC parallel port names them.
constexpr uint8_t Strobe = 0x01;
constexpr uint8_t AutoFeed = 0x02;  // address cycles
constexpr uint8_t Init = 0x04;      // high address byte; in data cycles: write
constexpr uint8_t SelectIn = 0x08;  // the board deselected, before and after the test
constexpr uint8_t DataInput = 0x20; // direction: the data lines become inputs
constexpr uint8_t Deselected = Init | SelectIn;

bool TestRunning = false; // the board is selected and the port in use

// Every other way out (a stop signal, a failed console write) leaves the board deselected
// too, as the key does.
void DeselectOnExit() {
    if (TestRunning)
        PortOutByte(ControlPort, Deselected);
    TestRunning = false;
}

void WriteControl() {
    PortOutByte(ControlPort, ControlShadow);
}

void StrobePulse() {
    PortOutByte(ControlPort, ControlShadow | Strobe);
    PortOutByte(ControlPort, ControlShadow);
}

void SetAddress(uint16_t address) {
    PortOutByte(DataPort, static_cast<uint8_t>(address & 0xFF));
    ControlShadow = (ControlShadow | AutoFeed) & ~Init;
    WriteControl();
    StrobePulse();
    PortOutByte(DataPort, static_cast<uint8_t>(address >> 8));
    ControlShadow |= Init;
    WriteControl();
    StrobePulse();
}

void WriteByte(uint8_t value) {
    PortOutByte(DataPort, value);
    ControlShadow = (ControlShadow & ~AutoFeed) | Init;
    WriteControl();
    StrobePulse();
}

uint8_t ReadByte() {
    PortOutByte(DataPort, 0);
    ControlShadow = (ControlShadow & ~(AutoFeed | Init)) | DataInput;
    WriteControl();
    PortOutByte(ControlPort, ControlShadow | Strobe);
    const uint8_t value = PortInByte(DataPort);
    PortOutByte(ControlPort, ControlShadow);
    ControlShadow = (ControlShadow | Init) & ~DataInput;
    WriteControl();
    return value;
}

void FillTestPattern() {
    for (unsigned a = 0; a < MemorySize; ++a)
        TestPattern[a] = RandomByte();
}

// One address written and read back; a byte that does not come back is listed on the line.
void TestAddress(uint16_t address) {
    SetAddress(address);
    WriteByte(TestPattern[address]);
    SetAddress(address);
    const uint8_t found = ReadByte();
    if (found != TestPattern[address]) {
        WriteInt(address);
        Write("=");
        WriteInt(TestPattern[address]);
        Write("=");
        WriteInt(found);
        Write(" ");
    }
}

// Passes over the whole memory until a key is waiting; the key is left in the buffer.
void TestUntilKey() {
    for (;;) {
        for (unsigned a = 0; a < MemorySize; ++a) {
            TestAddress(static_cast<uint16_t>(a));
            if (KeyPressed())
                return;
        }
        if (KeyPressed())
            return;
    }
}

} // namespace

void LptRamT() {
    AddExitProcOnce(&DeselectOnExit);
    WriteLn();
    WriteLn();
    ControlShadow = Deselected;
    WriteControl();
    TestRunning = true;
    ControlShadow &= ~SelectIn;
    WriteControl();
    FillTestPattern();
    TestUntilKey();
    PortOutByte(ControlPort, Deselected);
    TestRunning = false;
}
