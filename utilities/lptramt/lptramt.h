// LPTRAMT: tests the 32 KiB memory board on the first parallel port, pass after pass, until a
// key is pressed.
#pragma once

#include <cstdint>

constexpr uint16_t DataPort = 0x378;
constexpr uint16_t ControlPort = 0x37A;
constexpr unsigned MemorySize = 32768;

extern uint8_t ControlShadow;
extern uint8_t TestPattern[MemorySize];

void LptRamT();
