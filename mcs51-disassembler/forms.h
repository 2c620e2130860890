// The opcode forms the line writer uses (and the tests' field decoder): every opcode's
// template taken apart once, and the texts a byte value stands for. Inside the core only.
#pragma once

#include <cstdint>
#include <cstring>

namespace mcs51::forms {

inline constexpr char HexDigits[] = "0123456789ABCDEF";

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

inline constexpr PairTable HexPairs = MakePairTable();

// A short text with spaces behind it, copied whole: what a placeholder writes for one byte
// value, or a literal piece of a template.
struct PieceText {
    static constexpr uint32_t Capacity = 24;
    char text[Capacity];
    uint8_t length;
};

// An opcode's template taken apart once: its pieces in order, the mnemonic padded to 8
// columns and joined with the literal text behind it, and the bytes it takes in all.
struct OperandPiece {
    char letter; // the placeholder, or 0 for literal text
    PieceText literal;
};

struct OpcodeForm {
    static constexpr uint32_t MaxPieces = 6;
    uint32_t byteCount;
    bool bitOperand; // the second byte is a bit address, with a note in the comment
    uint32_t pieceCount;
    OperandPiece pieces[MaxPieces];
};

struct FormTables {
    OpcodeForm forms[256];
    PieceText direct[256];  // a direct address: "$xx" below 0x80, the register's name above
    PieceText bit[256];     // a bit address: "$xx" below 0x80, register name, ".", bit above
    PieceText bitNote[256]; // the home byte and bit of an internal RAM bit, "($21.7)"; above
                            // 0x80 nothing
    char comment[256];      // the character of every byte
};

// The tables, built from InstructionTable and SfrNames on first use.
const FormTables& Tables();

} // namespace mcs51::forms
