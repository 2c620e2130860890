#include "mcs51-disassembler/tests/field_decoder.h"

#include "mcs51-disassembler/forms.h"

#include <cstring>
#include <string_view>

namespace mcs51::testing {

FieldText AddressField;
FieldText OperandField;
FieldText CommentField;

namespace {

using namespace forms;

char* PutPiece(char* at, const PieceText& piece) {
    std::memcpy(at, piece.text, PieceText::Capacity);
    return at + piece.length;
}

char* PutHexByte(char* at, uint8_t value) {
    std::memcpy(at, HexPairs.text[value], 2);
    return at + 2;
}

char* PutHexWord(char* at, uint32_t value) {
    at = PutHexByte(at, static_cast<uint8_t>(value >> 8));
    return PutHexByte(at, static_cast<uint8_t>(value));
}

} // namespace

// Each byte of the instruction leaves its hex pair at `bytes` and its character at
// `comment` (a bit of internal RAM its note before the character) when those are shown. The
// two bytes behind the block are there to be read.
DecodedEnds DecodeInto(char* operand, char* bytes, char* comment) {
    const FormTables& tables = forms::Tables();
    const uint8_t value[3] = {ImageByteAt(ReadIndex), ImageByteAt(ReadIndex + 1),
                              ImageByteAt(ReadIndex + 2)};
    const uint32_t start = CurrentAddress;
    const OpcodeForm& form = tables.forms[value[0]];
    const uint32_t count = form.byteCount;
    // All three pairs and characters are written; the instruction's own count is kept.
    if (ShowBytes) {
        std::memcpy(bytes, HexPairs.text[value[0]], 3);
        std::memcpy(bytes + 3, HexPairs.text[value[1]], 3);
        std::memcpy(bytes + 6, HexPairs.text[value[2]], 3);
        std::memcpy(bytes + 3 * count, "         ", 9); // over the pairs of bytes not taken
        bytes += 3 * count;
    }
    if (ShowComments) {
        *comment++ = tables.comment[value[0]];
        if (form.bitOperand) // its bit address is the second byte
            comment = PutPiece(comment, tables.bitNote[value[1]]);
        comment[0] = tables.comment[value[1]];
        comment[1] = tables.comment[value[2]];
        comment += count - 1;
    }
    uint32_t taken = 1;
    for (uint32_t i = 0; i < form.pieceCount; ++i) {
        const OperandPiece& piece = form.pieces[i];
        switch (piece.letter) {
        case 0:
            operand = PutPiece(operand, piece.literal);
            break;
        case 'a': // immediate data
            *operand++ = '$';
            operand = PutHexByte(operand, value[taken++]);
            break;
        case 'b': // bit address
            operand = PutPiece(operand, tables.bit[value[taken++]]);
            break;
        case 'c': { // relative target, always the last operand: counted from the next instruction
            int displacement = static_cast<int8_t>(value[taken++]);
            *operand++ = 'L';
            operand =
                PutHexWord(operand, (start + taken + static_cast<uint32_t>(displacement)) & 0xFFFF);
            break;
        }
        case 'd': // direct address
            operand = PutPiece(operand, tables.direct[value[taken++]]);
            break;
        case 'e': // 16-bit data, high byte first
            *operand++ = '$';
            operand = PutHexByte(operand, value[taken++]);
            operand = PutHexByte(operand, value[taken++]);
            break;
        case 'f': { // 16-bit code address, high byte first
            uint32_t high = value[taken++];
            *operand++ = 'L';
            operand = PutHexWord(operand, high << 8 | value[taken++]);
            break;
        }
        case 'g': { // 11-bit code address in the 2 KiB page of the next instruction
            uint32_t page = (start + 2) & 0xF800;
            uint32_t high = static_cast<uint32_t>(value[0] >> 5) << 8;
            *operand++ = 'L';
            operand = PutHexWord(operand, page | high | value[taken++]);
            break;
        }
        // MOV direct,direct (0x85) stores the source before the destination, while the
        // assembler writes the destination first: h and i each take one byte in memory order
        // but write the other one.
        case 'h':
            ++taken;
            operand = PutPiece(operand, tables.direct[value[taken]]);
            break;
        case 'i':
            ++taken;
            operand = PutPiece(operand, tables.direct[value[taken - 2]]);
            break;
        default: // the table holds no other letter
            break;
        }
    }
    ReadIndex += count;
    CurrentAddress = (CurrentAddress + count) & CountMask;
    return {operand, bytes, comment};
}

// The fields arrive prepared: the address field holds the label or 8 spaces, the comment
// field ";" or nothing. The instruction's text is appended to them; the operand field is
// filled anew.
void DecodeInstruction() {
    char operand[MaxDecodedText], bytes[MaxDecodedText], comment[MaxDecodedText];
    DecodedEnds ends = DecodeInto(operand, bytes, comment);
    AppendText(AddressField, std::string_view(bytes, static_cast<size_t>(ends.bytes - bytes)));
    ClearField(OperandField);
    AppendText(OperandField,
               std::string_view(operand, static_cast<size_t>(ends.operand - operand)));
    AppendText(CommentField,
               std::string_view(comment, static_cast<size_t>(ends.comment - comment)));
}

} // namespace mcs51::testing
