// The kernel's DOS-call entry: interrupt 0x21 for a window program, reaching the simulated PC.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

namespace vcl {

struct DosCallRegisters {
    uint8_t ah = 0;
    uint8_t al = 0;
    uint16_t ax() const { return static_cast<uint16_t>(ah << 8 | al); }
    // The vector's far code pointer: DS:DX for function 0x25, ES:BX from function 0x35.
    dos::InterruptHandler handler = nullptr;
    bool carry = false;
};

// Function 0x35 (get interrupt vector AL) and 0x25 (set interrupt vector AL). Any other
// function sets the carry flag with AX = 1, invalid function.
void DOS3Call(DosCallRegisters& r);

} // namespace vcl
