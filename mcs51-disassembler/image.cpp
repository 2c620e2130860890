// The image buffer and the rules that cut the input into blocks: a binary image is one block
// at address 0000; hex records whose addresses follow each other form one block, and any
// other record, or the end record, closes it.
#include "mcs51-disassembler/mcs51.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mcs51 {

uint8_t* BufferBlocks[MaxBufferBlocks] = {};
uint32_t BufferBlockCount = 0;
uint32_t CountMask = 0xFFFFFFFF;

uint32_t ByteCount = 0;
uint32_t CurrentAddress = 0;
uint32_t ReadIndex = 1;
uint32_t ExpectedAddress = 0;
bool RecordSeen = false;
int LastRecordType = 0;

namespace {

uint32_t BytesRead = 0; // of a binary image, for the reading address

// A record line's character at a position counted from 1; past the end of the line there is
// no character, which the hex digit rule counts like any character that is not a digit.
char LineCharacter(std::string_view line, size_t position) {
    return position <= line.size() ? line[position - 1] : '\0';
}

uint8_t LinePairValue(std::string_view line, size_t position) {
    return HexPairValue(LineCharacter(line, position), LineCharacter(line, position + 1));
}

// The buffer cannot take another byte: list what it holds and open the next block behind it.
void ListFullBuffer() {
    uint32_t nextAddress = (CurrentAddress + ByteCount) & CountMask;
    BlockAction();
    CurrentAddress = nextAddress;
    ByteCount = 0;
}

} // namespace

void UseBuild(const BuildRecord& build, uint8_t* const blocks[]) {
    BufferBlockCount = build.BufferBlockCount;
    for (uint32_t i = 0; i < MaxBufferBlocks; ++i)
        BufferBlocks[i] = i < BufferBlockCount ? blocks[i] : nullptr;
    CountMask = build.CountMask;
}

// Index 0 is never used, and two zero bytes follow the last byte of every block.
uint32_t ImageCapacity() {
    return BufferBlockCount * BufferBlockSize - 3;
}

void StoreBlockByte(uint8_t value) {
    if (ByteCount >= ImageCapacity())
        ListFullBuffer();
    ++ByteCount;
    SetImageByte(ByteCount, value);
}

namespace {

// A character's position among the digits "0123456789ABCDEF", counted from 1; 0 for any
// other character (lower-case letters included).
constexpr std::array<uint8_t, 256> DigitPositions = [] {
    std::array<uint8_t, 256> positions{};
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
        positions[static_cast<unsigned char>(digits[i])] = static_cast<uint8_t>(i + 1);
    return positions;
}();

} // namespace

uint8_t HexPairValue(char high, char low) {
    const int h = DigitPositions[static_cast<unsigned char>(high)];
    const int l = DigitPositions[static_cast<unsigned char>(low)];
    return static_cast<uint8_t>(16 * (h - 1) + (l - 1));
}

void BeginBinaryInput() {
    ByteCount = 0;
    CurrentAddress = 0;
    BytesRead = 0;
}

// The bytes go in by runs: up to the end of a buffer block, or of the buffer's capacity;
// the same as StoreBlockByte for each of them.
void StoreBlockBytes(const uint8_t* bytes, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        if (ByteCount >= ImageCapacity())
            ListFullBuffer();
        uint32_t index = ByteCount + 1;
        uint32_t run = std::min(
            {count - done, ImageCapacity() - ByteCount, BufferBlockSize - index % BufferBlockSize});
        std::memcpy(&BufferBlocks[index / BufferBlockSize][index % BufferBlockSize], bytes + done,
                    run);
        ByteCount += run;
        done += run;
    }
}

void TakeBinaryBytes(const uint8_t* bytes, uint32_t count) {
    StoreBlockBytes(bytes, count);
    if (count > 0 && ShowProgress && ShowReadingAddress)
        ShowReadingAddress((BytesRead + count - 1) & CountMask);
    BytesRead = (BytesRead + count) & CountMask;
}

void EndBinaryInput() {
    BlockAction();
}

void BeginHexInput() {
    ByteCount = 0;
    RecordSeen = false;
    LastRecordType = 0;
}

// Record layout by position: 1 ":", 2-3 byte count, 4-7 address, 8-9 type, then the data
// bytes, byte k at 2k+8 and 2k+9; the checksum behind them is not read.
bool TakeHexRecord(std::string_view line) {
    if (LineCharacter(line, 1) != ':')
        return false;
    uint32_t length = LinePairValue(line, 2);
    uint32_t address = 256u * LinePairValue(line, 4) + LinePairValue(line, 6);
    int type = LinePairValue(line, 8);
    if (!RecordSeen) {
        ExpectedAddress = address;
        CurrentAddress = address;
        RecordSeen = true;
    }
    if (ExpectedAddress == address && ShowProgress && ShowReadingAddress)
        ShowReadingAddress((address + length - 1) & CountMask);
    if (type == 1) {
        BlockAction();
    } else {
        if (ExpectedAddress != address) {
            BlockAction();
            CurrentAddress = address;
            ByteCount = 0;
        }
        uint8_t data[255];
        for (uint32_t k = 1; k <= length; ++k)
            data[k - 1] = LinePairValue(line, 2 * k + 8);
        StoreBlockBytes(data, length);
    }
    ExpectedAddress = (address + length) & CountMask;
    LastRecordType = type;
    return true;
}

void EndHexInput() {
    if (RecordSeen && LastRecordType != 1)
        BlockAction();
}

} // namespace mcs51
