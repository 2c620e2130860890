// The listing text: the header with its two symbol sections, one .ORG line and one line per
// instruction for every block, and the closing .END. Every instruction line carries its own
// address as a label, so jump targets need no separate pass.
#include "mcs51-disassembler/mcs51.h"

#include <algorithm>
#include <cstring>

namespace mcs51 {

bool ShowAddresses = true;
bool ShowBytes = true;
bool ShowComments = true;
bool ShowProgress = true;

void (*ListingLine)(std::string_view line) = nullptr;

namespace {
char LineRoom[ListingLineRoom];
// The limit at the room's start ends each run after its first line.
char* RoomInLineRoom(char*& limit) {
    limit = LineRoom;
    return LineRoom;
}
void PassLineRoom(char* end, uint32_t lines) {
    if (lines > 0) // without its CR LF
        ListingLine(std::string_view(LineRoom, static_cast<size_t>(end - 2 - LineRoom)));
}
} // namespace

char* (*ListingRoom)(char*& limit) = RoomInLineRoom;
void (*ListingLinesEnd)(char* end, uint32_t lines) = PassLineRoom;
void (*BlockAction)() = ListBlock;
void (*ShowReadingAddress)(uint32_t address) = nullptr;
void (*ShowDisassembleAddress)(uint32_t address) = nullptr;

namespace {

constexpr size_t FieldWidth = 24;
const char* const DirectiveIndent = "                        "; // 24 spaces

// The screen shows one disassemble address in so many; the last of a block always.
constexpr uint32_t ProgressStep = 256;

// "SYMBOL" padded to 24 columns, ".EQU    $" and the value; `bit` >= 0 adds ".bit" to the
// symbol. Register names are at most 7 characters.
void WriteEquLine(std::string_view name, int bit, uint8_t value) {
    char line[FieldWidth + 16];
    std::memset(line, ' ', FieldWidth);
    name = name.substr(0, FieldWidth - 2);
    std::memcpy(line, name.data(), name.size());
    if (bit >= 0) {
        line[name.size()] = '.';
        line[name.size() + 1] = static_cast<char>('0' + bit);
    }
    const std::string hex = HexByteText(value);
    std::memcpy(line + FieldWidth, ".EQU    $", 9);
    std::memcpy(line + FieldWidth + 9, hex.data(), 2);
    ListingLine(std::string_view(line, FieldWidth + 11));
}

void ShowProgressAddress(uint32_t address) {
    if (ShowProgress && ShowDisassembleAddress)
        ShowDisassembleAddress(address);
}

} // namespace

void WriteListingHeader() {
    ListingLine("; Disassembler  Intel MCS-51");
    ListingLine(";Every line is labelled with its address: L and four hex digits.");
    ListingLine("");
    ListingLine(";Special function registers");
    for (int address = 0x80; address <= 0xFF; ++address) {
        std::string_view name = SfrNames[address - 0x80];
        if (name != "ILLEGAL")
            WriteEquLine(name, -1, static_cast<uint8_t>(address));
    }
    ListingLine("");
    ListingLine(";Bit addressable registers");
    for (int address = 0x80; address <= 0xFF; address += 8) {
        std::string_view name = SfrNames[address - 0x80];
        if (name == "ILLEGAL")
            continue;
        for (int bit = 0; bit < 8; ++bit)
            WriteEquLine(name, bit, static_cast<uint8_t>(address + bit));
    }
    ListingLine("");
}

// The two zero bytes behind the block give an instruction cut off at its end the operand
// bytes it lacks.
void ListBlock() {
    SetImageByte(ByteCount + 1, 0);
    SetImageByte(ByteCount + 2, 0);
    ReadIndex = 1;
    ListingLine("");
    FieldText org;
    ClearField(org);
    AppendHexAddress(org, CurrentAddress);
    ListingLine(std::string(DirectiveIndent) + ".ORG    $" + std::string(FieldView(org)));
    const bool progress = ShowProgress && ShowDisassembleAddress;
    uint32_t instructions = 0;
    uint32_t lastStart = 0;
    while (ReadIndex <= ByteCount) {
        if (instructions % ProgressStep == 0)
            ShowProgressAddress(CurrentAddress);
        // A run ends where the next progress value is shown, so that the screen and the
        // listing's lines take turns as they would line by line.
        const uint32_t count = progress ? ProgressStep - instructions % ProgressStep : UINT32_MAX;
        char* limit = nullptr;
        char* room = ListingRoom(limit);
        const LineRun run = WriteInstructionLines(room, limit, count);
        ListingLinesEnd(run.end, run.lines);
        instructions += run.lines;
        lastStart = run.lastStart;
    }
    if (instructions > 0 && (instructions - 1) % ProgressStep != 0)
        ShowProgressAddress(lastStart);
}

void WriteListingEnd() {
    ListingLine("");
    ListingLine(std::string(DirectiveIndent) + ".END");
}

} // namespace mcs51
