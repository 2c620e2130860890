// The opcode forms taken apart from the template table, and the hex texts of bytes and
// addresses.
#include "mcs51-disassembler/forms.h"
#include "mcs51-disassembler/mcs51.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mcs51 {

namespace {

using namespace forms;

// Writes exactly two digits and no terminator, leaving out the pair's trailing space; the returned
// pointer is where the next text goes.
inline char* PutHexByte(char* at, uint8_t value) {
    std::memcpy(at, HexPairs.text[value], 2);
    return at + 2;
}

// Only the low 16 bits show: 0x12345 gives "2345".
inline char* PutHexWord(char* at, uint32_t value) {
    at = PutHexByte(at, static_cast<uint8_t>(value >> 8));
    return PutHexByte(at, static_cast<uint8_t>(value));
}

// Printable characters stand for themselves in the comment field; the rest show as ".".
char CommentCharacter(uint8_t value) {
    return value >= 0x20 && value <= 0x7A ? static_cast<char>(value) : '.';
}

FormTables FormTable;
bool TablesBuilt = false;

// Text past 24 characters is cut. The spaces behind it let a reader copy a fixed width, while
// length counts the text alone.
void SetPiece(PieceText& piece, std::string_view text) {
    std::memset(piece.text, ' ', PieceText::Capacity);
    text = text.substr(0, PieceText::Capacity);
    std::memcpy(piece.text, text.data(), text.size());
    piece.length = static_cast<uint8_t>(text.size());
}

// Only 'e' and 'f' stand for 16-bit operands; 'h' and 'i' count one byte each.
uint32_t PlaceholderBytes(char letter) {
    return letter == 'e' || letter == 'f' ? 2 : 1;
}

// The template is walked piece by piece; the first piece, the mnemonic, is padded to 8
// columns ("RESERVED" fills them). A bit address is always the second byte.
void BuildForm(OpcodeForm& form, const char* remaining) {
    form = OpcodeForm{};
    form.byteCount = 1;
    std::string literal;
    // Adjacent literal pieces gather in one string, which is stored only when a placeholder or the
    // template's end follows.
    auto endLiteral = [&] {
        if (!literal.empty() && form.pieceCount < OpcodeForm::MaxPieces) {
            form.pieces[form.pieceCount].letter = 0;
            SetPiece(form.pieces[form.pieceCount++].literal, literal);
        }
        literal.clear();
    };
    int piece = 1;
    bool morePieces;
    do {
        const char* dash = remaining;
        while (*dash != '\0' && *dash != '-')
            ++dash;
        // A lower-case first character marks a placeholder; an empty piece falls to the literal
        // branch and adds nothing.
        if (*remaining >= 'a') {
            endLiteral();
            if (form.pieceCount < OpcodeForm::MaxPieces)
                form.pieces[form.pieceCount++].letter = *remaining;
            // Counted even when the piece list is full, so the instruction length stays right.
            form.byteCount += PlaceholderBytes(*remaining);
            form.bitOperand = form.bitOperand || *remaining == 'b';
        } else {
            literal.append(remaining, static_cast<size_t>(dash - remaining));
        }
        if (piece == 1 && literal.size() < 8)
            literal.resize(8, ' ');
        ++piece;
        morePieces = *dash == '-';
        // After the last piece this points behind the terminator, but the loop ends before it is
        // read.
        remaining = dash + 1;
    } while (morePieces);
    endLiteral();
}

void BuildTables() {
    FormTables& tables = FormTable;
    for (int op = 0; op < 256; ++op)
        BuildForm(tables.forms[op], InstructionTable[op]);
    for (int value = 0; value < 256; ++value) {
        tables.comment[value] = CommentCharacter(static_cast<uint8_t>(value));
        std::string hex = "$" + HexByteText(static_cast<uint8_t>(value));
        if (value < 0x80) {
            SetPiece(tables.direct[value], hex);
            SetPiece(tables.bit[value], hex);
            // Eight bits to a byte from 0x20 on: value 0x0F gives 0x20 + 1 and bit 7, "($21.7)".
            std::string note = "($" + HexByteText(static_cast<uint8_t>(0x20 + value / 8)) + '.' +
                               static_cast<char>('0' + value % 8) + ')';
            SetPiece(tables.bitNote[value], note);
        } else {
            SetPiece(tables.bitNote[value], "");
            SetPiece(tables.direct[value], SfrNames[value - 0x80]);
            // The low three bits are the bit number and the rest the register's address: 0xD7
            // takes the name at 0xD0 and adds ".7".
            SetPiece(tables.bit[value], std::string(SfrNames[(value & 0xF8) - 0x80]) + '.' +
                                            static_cast<char>('0' + value % 8));
        }
    }
    // Set last, once every entry is filled.
    TablesBuilt = true;
}

} // namespace

const FormTables& forms::Tables() {
    if (!TablesBuilt)
        BuildTables();
    return FormTable;
}

std::string HexByteText(uint8_t value) {
    return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

void AppendHexAddress(FieldText& field, uint32_t address) {
    char text[4];
    PutHexWord(text, address);
    // The digits have no terminator, so the view carries their length.
    AppendText(field, std::string_view(text, 4));
}

} // namespace mcs51
