// One transfer on a channel of the 8237 pair, and DOS blocks that no 64 KiB page boundary
// crosses.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

extern const uint16_t DmaAddressPorts[8];
extern const uint16_t DmaCountPorts[8];
extern const uint16_t DmaPagePorts[8];

// Controller registers: [0] on the 8-bit controller (channels 0-3), [1] on the 16-bit one.
struct DmaControlPorts {
    uint16_t status, command, request, singleMask, mode, clearFlipFlop, temporary, masterClear,
        clearMask, writeAllMask;
};
extern const DmaControlPorts DmaControl[2];

constexpr uint8_t DmaMaskBit = 0x04;
// Single transfers, address increment, auto-initialise, memory to device.
constexpr uint8_t DmaAutoInitPlayback = 0x58;

// The DOS block DmaAlloc holds at the moment, and the one DOS granted it last (0xFFFF: none).
extern uint16_t HeldDmaBlock;
extern uint16_t NewDmaBlock;

void DmaMaskChannel(int16_t channel);
void DmaUnmaskChannel(int16_t channel);
void DmaClearFlipFlop(int16_t channel);
// Programs the channel for `length` bytes from `buffer` and unmasks it.
void DmaStart(int16_t channel, dos::FarPtr buffer, uint16_t length, uint8_t mode);
// The smaller of `size` and the bytes from `p` up to the next 64 KiB boundary.
uint16_t DmaPageRoom(dos::FarPtr p, uint16_t size);
// segment:0000 of a DOS block of at least `size` bytes inside one 64 KiB page; 0:0 (nil)
// when DOS has no such room.
dos::FarPtr DmaAlloc(uint16_t size);
void DmaFree(dos::FarPtr p);

inline bool IsNil(dos::FarPtr p) {
    return p.segment == 0 && p.offset == 0;
}
