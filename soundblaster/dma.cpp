#include "soundblaster/dma.h"

using namespace dos;

const uint16_t DmaAddressPorts[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
const uint16_t DmaCountPorts[8] = {0x01, 0x03, 0x05, 0x07, 0xC2, 0xC6, 0xCA, 0xCE};
// Channel 4 carries the cascade and is never programmed.
const uint16_t DmaPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x88, 0x8B, 0x89, 0x8A};

const DmaControlPorts DmaControl[2] = {
    {0x08, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0D, 0x0E, 0x0F},
    {0xD0, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDA, 0xDC, 0xDE},
};

uint16_t HeldDmaBlock = 0xFFFF;
uint16_t NewDmaBlock = 0xFFFF;

namespace {

const DmaControlPorts& ControllerOf(int channel) {
    return DmaControl[(channel & 7) / 4];
}

void WriteLowHigh(uint16_t port, uint16_t value) {
    PortOutByte(port, static_cast<uint8_t>(value));
    PortOutByte(port, static_cast<uint8_t>(value >> 8));
}

// A crossing block covers a boundary no other block covers: conventional memory has at most
// this many of them.
constexpr int MaxCrossingBlocks = 16;

} // namespace

void DmaMaskChannel(int16_t channel) {
    PortOutByte(ControllerOf(channel).singleMask, static_cast<uint8_t>((channel & 3) | DmaMaskBit));
}

void DmaUnmaskChannel(int16_t channel) {
    PortOutByte(ControllerOf(channel).singleMask, static_cast<uint8_t>(channel & 3));
}

void DmaClearFlipFlop(int16_t channel) {
    PortOutByte(ControllerOf(channel).clearFlipFlop, 0);
}

void DmaStart(int16_t channel, FarPtr buffer, uint16_t length, uint8_t mode) {
    channel = static_cast<int16_t>(channel & 7);
    DmaMaskChannel(channel);
    if (length != 0)
        --length; // the 8237 makes one transfer more than its count
    uint32_t linear = Linear(buffer);
    uint16_t address;
    uint8_t page = static_cast<uint8_t>(linear >> 16);
    if (channel < 4) {
        address = static_cast<uint16_t>(linear);
    } else {
        // 16-bit channels count words; page bit 0 comes from the address register.
        address = static_cast<uint16_t>(buffer.segment * 8 + buffer.offset / 2);
        page = static_cast<uint8_t>(page & 0xFE);
        length = static_cast<uint16_t>(length >> 1);
    }
    PortOutByte(ControllerOf(channel).mode, static_cast<uint8_t>(mode | (channel & 3)));
    DmaClearFlipFlop(channel);
    WriteLowHigh(DmaAddressPorts[channel], address);
    PortOutByte(DmaPagePorts[channel], page);
    DmaClearFlipFlop(channel);
    WriteLowHigh(DmaCountPorts[channel], length);
    DmaUnmaskChannel(channel);
}

uint16_t DmaPageRoom(FarPtr p, uint16_t size) {
    uint32_t linear = Linear(p);
    uint32_t room = ((linear >> 16) + 1) * 0x10000 - linear;
    return size < room ? size : static_cast<uint16_t>(room);
}

// Every block that crosses a boundary is held while DOS is asked again, so that the next
// grant lies elsewhere; each new block is obtained before the held ones are freed. Holding
// them all (not only the last) keeps the search from swinging between two crossing places,
// and bounds it: each held block covers a boundary of its own.
FarPtr DmaAlloc(uint16_t size) {
    uint16_t crossing[MaxCrossingBlocks];
    int held = 0;
    FarPtr result{};
    uint16_t paragraphs = static_cast<uint16_t>((size >> 4) + 1);
    for (;;) {
        uint16_t segment = 0, largest = 0;
        if (DosAllocate(paragraphs, segment, largest) != 0)
            break;
        NewDmaBlock = segment;
        if (DmaPageRoom(FarPtr{segment, 0}, size) == size) {
            result = FarPtr{segment, 0};
            break;
        }
        if (held == MaxCrossingBlocks) {
            (void)DosFree(segment);
            break;
        }
        crossing[held++] = segment;
        HeldDmaBlock = segment;
    }
    for (int i = 0; i < held; ++i)
        (void)DosFree(crossing[i]);
    HeldDmaBlock = 0xFFFF;
    return result;
}

void DmaFree(FarPtr p) {
    (void)DosFree(p.segment);
}
