// One instruction from the image buffer into the three fields of a listing line.
#include "mcs51-disassembler/mcs51.h"

#include <cstring>

namespace mcs51 {

FieldText AddressField;
FieldText OperandField;
FieldText CommentField;

void PadField(FieldText& field, uint32_t width) {
    if (field.length < width) {
        std::memset(field.text + field.length, ' ', width - field.length);
        field.length = width;
    }
}

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// "00 " to "FF ": the pair of every byte with the space that follows it in the address field.
struct PairTable {
    char text[256][3];
};

constexpr PairTable MakePairTable() {
    PairTable table{};
    for (int value = 0; value < 256; ++value) {
        table.text[value][0] = HexDigits[value >> 4];
        table.text[value][1] = HexDigits[value & 0x0F];
        table.text[value][2] = ' ';
    }
    return table;
}

constexpr PairTable HexPairs = MakePairTable();

void AppendHexByte(FieldText& field, uint8_t value) {
    AppendText(field, std::string_view(HexPairs.text[value], 2));
}

void AppendHexWord(FieldText& field, uint32_t value) {
    AppendHexByte(field, static_cast<uint8_t>(value >> 8));
    AppendHexByte(field, static_cast<uint8_t>(value));
}

// Printable characters stand for themselves in the comment field; the rest show as ".".
char CommentCharacter(uint8_t value) {
    return value >= 0x20 && value <= 0x7A ? static_cast<char>(value) : '.';
}

void LeaveByteTrace(uint8_t value) {
    if (ShowBytes) {
        AppendText(AddressField, std::string_view(HexPairs.text[value], 3));
    }
}

void LeaveCharacterTrace(uint8_t value) {
    if (ShowComments)
        AppendChar(CommentField, CommentCharacter(value));
}

// A fetched byte leaves its hex pair in the address field and its character in the comment.
inline uint8_t TakeByte() {
    uint8_t value = FetchByte();
    LeaveByteTrace(value);
    LeaveCharacterTrace(value);
    return value;
}

void AppendDirectAddress(uint8_t value) {
    if (value < 0x80) {
        AppendChar(OperandField, '$');
        AppendHexByte(OperandField, value);
    } else {
        AppendText(OperandField, SfrNames[value - 0x80]);
    }
}

void AppendCodeLabel(uint32_t target) {
    AppendChar(OperandField, 'L');
    AppendHexWord(OperandField, target);
}

// A bit of internal RAM (below 0x80) is a number with its home byte noted in the comment;
// a register bit is the register's name and the bit digit.
void AppendBitAddress() {
    uint8_t value = FetchByte();
    LeaveByteTrace(value);
    if (value < 0x80) {
        AppendChar(OperandField, '$');
        AppendHexByte(OperandField, value);
        if (ShowComments) {
            AppendText(CommentField, "($");
            AppendHexByte(CommentField, static_cast<uint8_t>(0x20 + value / 8));
            AppendChar(CommentField, '.');
            AppendChar(CommentField, static_cast<char>('0' + value % 8));
            AppendChar(CommentField, ')');
        }
    } else {
        AppendText(OperandField, SfrNames[(value & 0xF8) - 0x80]);
        AppendChar(OperandField, '.');
        AppendChar(OperandField, static_cast<char>('0' + value % 8));
    }
    LeaveCharacterTrace(value);
}

void RunPlaceholder(char letter, uint8_t opcode) {
    switch (letter) {
    case 'a': // immediate data
        AppendChar(OperandField, '$');
        AppendHexByte(OperandField, TakeByte());
        break;
    case 'b': // bit address
        AppendBitAddress();
        break;
    case 'c': { // relative target, always the last operand: counted from the next instruction
        int displacement = static_cast<int8_t>(TakeByte());
        AppendCodeLabel((CurrentAddress + static_cast<uint32_t>(displacement)) & 0xFFFF);
        break;
    }
    case 'd': // direct address
        AppendDirectAddress(TakeByte());
        break;
    case 'e': // 16-bit data, high byte first
        AppendChar(OperandField, '$');
        AppendHexByte(OperandField, TakeByte());
        AppendHexByte(OperandField, TakeByte());
        break;
    case 'f': { // 16-bit code address, high byte first
        uint32_t high = TakeByte();
        AppendCodeLabel(high << 8 | TakeByte());
        break;
    }
    case 'g': { // 11-bit code address in the 2 KiB page of the next instruction
        uint32_t page = (CurrentAddress + 1) & 0xF800;
        uint32_t high = static_cast<uint32_t>(opcode >> 5) << 8;
        AppendCodeLabel(page | high | TakeByte());
        break;
    }
    // MOV direct,direct (0x85) stores the source before the destination, while the
    // assembler writes the destination first: h and i each fetch one byte in memory order
    // but write the other one.
    case 'h':
        TakeByte();
        AppendDirectAddress(ImageByteAt(ReadIndex));
        break;
    case 'i':
        TakeByte();
        AppendDirectAddress(ImageByteAt(ReadIndex - 2));
        break;
    default: // the table holds no other letter
        break;
    }
}

} // namespace

std::string HexByteText(uint8_t value) {
    return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

void AppendHexAddress(FieldText& field, uint32_t address) {
    AppendHexWord(field, address);
}

// The fields arrive prepared: the address field holds the label or 8 spaces, the comment
// field ";" or nothing. The opcode's template is walked piece by piece; the first piece, the
// mnemonic, is padded to 8 columns ("RESERVED" fills them without a space).
void DecodeInstruction() {
    uint8_t opcode = TakeByte();
    ClearField(OperandField);
    const char* remaining = InstructionTable[opcode];
    int piece = 1;
    bool morePieces;
    do {
        const char* dash = remaining;
        while (*dash != '\0' && *dash != '-')
            ++dash;
        if (*remaining >= 'a')
            RunPlaceholder(*remaining, opcode);
        else
            AppendText(OperandField, std::string_view(remaining, dash - remaining));
        if (piece == 1)
            PadField(OperandField, 8);
        ++piece;
        morePieces = *dash == '-';
        remaining = dash + 1;
    } while (morePieces);
}

} // namespace mcs51
