// The disassembler's core: opcode tables, the image buffer with its block rules,
// and the listing text. Nothing here touches the platform; the main program hands in where
// listing lines and progress values go.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mcs51 {

// ---------------------------------------------------------------- the two builds

constexpr uint32_t BufferBlockSize = 32768;
constexpr uint32_t MaxBufferBlocks = 3;

// What tells VORTA and QUENTAR apart. Everything else is shared.
struct BuildRecord {
    const char* ProgramName;   // in the "Too many parameters" message
    uint32_t BufferBlockCount; // 32768-byte blocks that make up the ImageBuffer
    uint8_t* StaticArea;       // the one static block, or nullptr: blocks come from the heap
    uint32_t CountMask;        // width of counts and addresses: 0xFFFF or 0xFFFFFFFF
};

// ---------------------------------------------------------------- tables

extern const char* const InstructionTable[256]; // operand template of every opcode
extern const char* const SfrNames[128];         // direct addresses 0x80 to 0xFF

// ---------------------------------------------------------------- options

extern bool ShowAddresses;
extern bool ShowBytes;
extern bool ShowComments;
extern bool ShowProgress;

// ---------------------------------------------------------------- image buffer and blocks

// The ImageBuffer is indexed from 1; index i lies in block i div 32768 at offset i mod 32768.
extern uint8_t* BufferBlocks[MaxBufferBlocks];
extern uint32_t BufferBlockCount;
extern uint32_t CountMask;

extern uint32_t ByteCount;       // bytes of the current block, at indices 1 to ByteCount
extern uint32_t CurrentAddress;  // start of the block; the line writer advances it
extern uint32_t ReadIndex;       // next byte to decode
extern uint32_t ExpectedAddress; // where the next hex record must start to continue the block
extern bool RecordSeen;          // a hex record has been read
extern int LastRecordType;       // type of the last hex record read

// Takes the buffer and count width of a build; the buffer blocks must already exist.
void UseBuild(const BuildRecord& build, uint8_t* const blocks[]);
// Most data bytes one block can hold: the two padding bytes behind it must fit too.
uint32_t ImageCapacity();

inline uint8_t ImageByteAt(uint32_t index) {
    return BufferBlocks[index / BufferBlockSize][index % BufferBlockSize];
}
inline void SetImageByte(uint32_t index, uint8_t value) {
    BufferBlocks[index / BufferBlockSize][index % BufferBlockSize] = value;
}

// Appends a byte to the current block. A full buffer is listed as a block of its own first,
// and the byte opens the next block at the following address.
void StoreBlockByte(uint8_t value);
void StoreBlockBytes(const uint8_t* bytes, uint32_t count); // each as StoreBlockByte

void BeginBinaryInput();
// Takes a chunk of a binary image; the reading address is the count of bytes taken before.
void TakeBinaryBytes(const uint8_t* bytes, uint32_t count);
void EndBinaryInput();

void BeginHexInput();
// Takes one line of an Intel hex file; false when it does not start with ":".
bool TakeHexRecord(std::string_view line);
// Lists the block still pending when the input ended without an end record.
void EndHexInput();

// The byte of two hex characters; characters outside "0123456789ABCDEF" count as -1.
uint8_t HexPairValue(char high, char low);

// ---------------------------------------------------------------- fields

// The text of one field of a listing line: at most 27 characters, the most any field can
// take; characters that would pass that are dropped. Behind its length a field holds
// spaces, so a padded field can be copied whole. (The characters are char8_t: stores to
// them cannot touch the program's other variables, which keeps the writers' counts in
// registers.)
struct FieldText {
    static constexpr uint32_t Capacity = 27;
    char8_t text[Capacity];
    uint32_t length;
};

inline void ClearField(FieldText& field) {
    std::memset(field.text, ' ', FieldText::Capacity);
    field.length = 0;
}
inline void AppendText(FieldText& field, std::string_view text) {
    uint32_t room = FieldText::Capacity - field.length;
    if (text.size() > room)
        text = text.substr(0, room);
    std::memcpy(field.text + field.length, text.data(), text.size());
    field.length += static_cast<uint32_t>(text.size());
}
inline std::string_view FieldView(const FieldText& field) {
    return std::string_view(reinterpret_cast<const char*>(field.text), field.length);
}

std::string HexByteText(uint8_t value);
// The four hex digits of an address, modulo 65536.
void AppendHexAddress(FieldText& field, uint32_t address);

// Listing lines of the instructions from ReadIndex on, written one after the other from
// `at`, each with its CR LF: `count` of them, or those up to the block's end, or up to the
// first whose end reaches `limit`, whichever comes first. A line takes at most
// ListingLineRoom characters; behind the last one, within that room, characters of no
// meaning may stand. ReadIndex and CurrentAddress move past them. The columns are those of
// the three fields: label and bytes padded to 24, the operand column to 24, the comment.
constexpr uint32_t ListingLineRoom = 128;
struct LineRun {
    char* end;          // of the last line
    uint32_t lines;     // written
    uint32_t lastStart; // the address of the last one
};
LineRun WriteInstructionLines(char* at, const char* limit, uint32_t count);

// ---------------------------------------------------------------- listing

// Where output goes; set by the main program, or by a test.
extern void (*ListingLine)(std::string_view line);
// Instruction lines are written in place, in runs: ListingRoom gives where a run goes and
// its `limit` (see WriteInstructionLines), with room for ListingLineRoom characters past
// it; ListingLinesEnd takes the end of the run and its count of lines. By default a run is
// one line, passed to ListingLine.
extern char* (*ListingRoom)(char*& limit);
extern void (*ListingLinesEnd)(char* end, uint32_t lines);
extern void (*BlockAction)(); // what a reader does with a complete block: ListBlock
extern void (*ShowReadingAddress)(uint32_t address);
extern void (*ShowDisassembleAddress)(uint32_t address);

void WriteListingHeader();
void ListBlock();
void WriteListingEnd();

} // namespace mcs51
