// One instruction from the image buffer: its listing line, or its text in the three fields.
#include "mcs51-disassembler/mcs51.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mcs51 {

FieldText AddressField;
FieldText OperandField;
FieldText CommentField;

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

// A short text with spaces behind it, copied whole: what a placeholder writes for one byte
// value, or a literal piece of a template.
struct PieceText {
    static constexpr uint32_t Capacity = 24;
    char text[Capacity];
    uint8_t length;
};

inline char* PutPiece(char* at, const PieceText& piece) {
    std::memcpy(at, piece.text, PieceText::Capacity);
    return at + piece.length;
}

inline char* PutHexByte(char* at, uint8_t value) {
    std::memcpy(at, HexPairs.text[value], 2);
    return at + 2;
}

inline char* PutHexWord(char* at, uint32_t value) {
    at = PutHexByte(at, static_cast<uint8_t>(value >> 8));
    return PutHexByte(at, static_cast<uint8_t>(value));
}

// Printable characters stand for themselves in the comment field; the rest show as ".".
char CommentCharacter(uint8_t value) {
    return value >= 0x20 && value <= 0x7A ? static_cast<char>(value) : '.';
}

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

FormTables Tables;
bool TablesBuilt = false;

void SetPiece(PieceText& piece, std::string_view text) {
    std::memset(piece.text, ' ', PieceText::Capacity);
    text = text.substr(0, PieceText::Capacity);
    std::memcpy(piece.text, text.data(), text.size());
    piece.length = static_cast<uint8_t>(text.size());
}

uint32_t PlaceholderBytes(char letter) {
    return letter == 'e' || letter == 'f' ? 2 : 1;
}

// The template is walked piece by piece; the first piece, the mnemonic, is padded to 8
// columns ("RESERVED" fills them). A bit address is always the second byte.
void BuildForm(OpcodeForm& form, const char* remaining) {
    form = OpcodeForm{};
    form.byteCount = 1;
    std::string literal;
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
        if (*remaining >= 'a') {
            endLiteral();
            if (form.pieceCount < OpcodeForm::MaxPieces)
                form.pieces[form.pieceCount++].letter = *remaining;
            form.byteCount += PlaceholderBytes(*remaining);
            form.bitOperand = form.bitOperand || *remaining == 'b';
        } else {
            literal.append(remaining, static_cast<size_t>(dash - remaining));
        }
        if (piece == 1 && literal.size() < 8)
            literal.resize(8, ' ');
        ++piece;
        morePieces = *dash == '-';
        remaining = dash + 1;
    } while (morePieces);
    endLiteral();
}

void BuildTables() {
    for (int op = 0; op < 256; ++op)
        BuildForm(Tables.forms[op], InstructionTable[op]);
    for (int value = 0; value < 256; ++value) {
        Tables.comment[value] = CommentCharacter(static_cast<uint8_t>(value));
        std::string hex = "$" + HexByteText(static_cast<uint8_t>(value));
        if (value < 0x80) {
            SetPiece(Tables.direct[value], hex);
            SetPiece(Tables.bit[value], hex);
            std::string note = "($" + HexByteText(static_cast<uint8_t>(0x20 + value / 8)) + '.' +
                               static_cast<char>('0' + value % 8) + ')';
            SetPiece(Tables.bitNote[value], note);
        } else {
            SetPiece(Tables.bitNote[value], "");
            SetPiece(Tables.direct[value], SfrNames[value - 0x80]);
            SetPiece(Tables.bit[value], std::string(SfrNames[(value & 0xF8) - 0x80]) + '.' +
                                            static_cast<char>('0' + value % 8));
        }
    }
    TablesBuilt = true;
}

} // namespace

std::string HexByteText(uint8_t value) {
    return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

void AppendHexAddress(FieldText& field, uint32_t address) {
    char text[4];
    PutHexWord(text, address);
    AppendText(field, std::string_view(text, 4));
}

// Each byte of the instruction leaves its hex pair at `bytes` and its character at
// `comment` (a bit of internal RAM its note before the character) when those are shown. The
// two bytes behind the block are there to be read.
DecodedEnds DecodeInto(char* operand, char* bytes, char* comment) {
    if (!TablesBuilt)
        BuildTables();
    const uint8_t value[3] = {ImageByteAt(ReadIndex), ImageByteAt(ReadIndex + 1),
                              ImageByteAt(ReadIndex + 2)};
    const uint32_t start = CurrentAddress;
    const OpcodeForm& form = Tables.forms[value[0]];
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
        *comment++ = Tables.comment[value[0]];
        if (form.bitOperand) // its bit address is the second byte
            comment = PutPiece(comment, Tables.bitNote[value[1]]);
        comment[0] = Tables.comment[value[1]];
        comment[1] = Tables.comment[value[2]];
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
            operand = PutPiece(operand, Tables.bit[value[taken++]]);
            break;
        case 'c': { // relative target, always the last operand: counted from the next instruction
            int displacement = static_cast<int8_t>(value[taken++]);
            *operand++ = 'L';
            operand =
                PutHexWord(operand, (start + taken + static_cast<uint32_t>(displacement)) & 0xFFFF);
            break;
        }
        case 'd': // direct address
            operand = PutPiece(operand, Tables.direct[value[taken++]]);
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
            operand = PutPiece(operand, Tables.direct[value[taken]]);
            break;
        case 'i':
            ++taken;
            operand = PutPiece(operand, Tables.direct[value[taken - 2]]);
            break;
        default: // the table holds no other letter
            break;
        }
    }
    ReadIndex += count;
    CurrentAddress = (CurrentAddress + count) & CountMask;
    return {operand, bytes, comment};
}

// ---------------------------------------------------------------- listing lines

namespace {

// Tables of short texts indexed by a byte value plus one: at 0 the empty text, which a line
// form takes with an index mask of 0, so that a line needs no test for what its opcode
// lacks. Each text is at most 15 characters with spaces behind it, copied whole.
struct NameTable {
    char text[257][16];
    uint8_t length[257];
};

NameTable DirectNames; // "$xx" below 0x80, the register's name above
NameTable BitNames;    // "$xx" below 0x80, the register's name, "." and the bit above
NameTable BitNotes;    // the home byte and bit of an internal RAM bit, "($21.7)"
char Pairs[257][2];    // "  ", then "00" to "FF"

constexpr uint16_t Shown = 0x1FF; // index mask of a text that is there
constexpr uint32_t LabelWidth = 8;
constexpr uint32_t FieldWidth = 24;
constexpr uint32_t PieceSize = 16;
// Where a form without a hex field writes its blank one: behind the tail's longest text
// ("@R0,#$xx,Lxxxx"), over spaces.
constexpr uint8_t NoFieldOffset = 14;

inline uint32_t Indexed(uint8_t value, uint16_t mask) {
    return (value + 1u) & mask;
}

// An opcode's listing line, made for the display options. The operand column is the head
// (the mnemonic and what stands before a name, "A," say), a name, and the tail (the rest:
// "Lxxxx", ",#$xx", ",A"), whose hex fields are filled in at fixed places in it: a byte
// ("#$xx") and a word (a code target or 16-bit data). Only the direct-to-direct move (0x85)
// has a second name, behind the tail.
//
// The word is ((address + byteCount) & startMask) + wordBase + (the displacement byte, sign
// extended, & lowMask) + ((second byte << 8) & highMask): a relative target, the 11-bit
// target in the page of the next instruction, or the second and third byte, high first.
struct LineForm {
    char head[PieceSize];
    char tail[PieceSize];
    uint16_t startMask;
    uint16_t wordBase;
    uint16_t lowMask;
    uint16_t highMask;
    uint16_t pairMask[2]; // the second and third byte's pairs
    uint16_t nameMask;
    uint16_t secondNameMask;
    uint16_t noteMask; // a bit of internal RAM's note in the comment, of the second byte
    uint16_t byteMask; // the byte field
    uint16_t wordMask; // the word field
    uint8_t nameByte;  // the byte (1 or 2) that names the name
    uint8_t secondNameByte;
    uint8_t byteSource; // the byte the byte field shows
    uint8_t byteField;  // offsets in the tail
    uint8_t wordField;
    uint8_t displacement; // the byte that holds a relative target's displacement
    uint8_t headLength;
    uint8_t tailLength;
    uint8_t byteCount;
    uint8_t character;      // the opcode's in the comment
    const NameTable* names; // of the name: DirectNames or BitNames
};

LineForm LineForms[256];
uint8_t InstructionLengths[256]; // of every opcode: a small table for the decoding loop
char LinePrefix[2 * PieceSize];  // columns 1 to 32: the label's "L" when shown, spaces
bool NamesBuilt = false;
int LineFormsOptions = -1; // the display options the forms were made for

void SetName(NameTable& table, uint32_t index, std::string_view text) {
    std::memset(table.text[index], ' ', sizeof table.text[index]);
    text = text.substr(0, sizeof table.text[index] - 1);
    std::memcpy(table.text[index], text.data(), text.size());
    table.length[index] = static_cast<uint8_t>(text.size());
}

std::string_view PieceView(const PieceText& piece) {
    return std::string_view(piece.text, piece.length);
}

void BuildNames() {
    for (NameTable* table : {&DirectNames, &BitNames, &BitNotes})
        SetName(*table, 0, "");
    std::memset(Pairs[0], ' ', 2);
    for (int value = 0; value < 256; ++value) {
        SetName(DirectNames, value + 1, PieceView(Tables.direct[value]));
        SetName(BitNames, value + 1, PieceView(Tables.bit[value]));
        SetName(BitNotes, value + 1, PieceView(Tables.bitNote[value]));
        std::memcpy(Pairs[value + 1], HexPairs.text[value], 2);
    }
    NamesBuilt = true;
}

// An opcode's template, piece by piece, into a line form: text goes to the head until the
// first name or hex field, then to the tail; what the form cannot hold is cut (the tests
// compare every opcode's lines with the fields DecodeInto makes).
class FormMaker {
  public:
    explicit FormMaker(LineForm& line) : line_(line) {}

    // Text that passes the head's end goes on in the tail.
    void text(std::string_view text) {
        if (!inTail_) {
            const std::string_view head = text.substr(0, PieceSize - line_.headLength);
            std::memcpy(line_.head + line_.headLength, head.data(), head.size());
            line_.headLength = static_cast<uint8_t>(line_.headLength + head.size());
            text.remove_prefix(head.size());
            if (text.empty())
                return;
            inTail_ = true;
        }
        if (line_.secondNameMask == 0) {
            text = text.substr(0, NoFieldOffset - line_.tailLength);
            std::memcpy(line_.tail + line_.tailLength, text.data(), text.size());
            line_.tailLength = static_cast<uint8_t>(line_.tailLength + text.size());
        }
    }
    // The hex digits are filled in per line: the text holds their place.
    void byteField(uint32_t byte) {
        inTail_ = true;
        line_.byteMask = Shown;
        line_.byteField = line_.tailLength;
        line_.byteSource = static_cast<uint8_t>(byte);
        text("xx");
    }
    void wordField() {
        inTail_ = true;
        line_.wordMask = Shown;
        line_.wordField = line_.tailLength;
        text("xxxx");
    }
    void name(const NameTable& table, uint32_t byte) {
        if (!inTail_) {
            line_.names = &table;
            line_.nameMask = Shown;
            line_.nameByte = static_cast<uint8_t>(byte);
            inTail_ = true;
        } else if (&table == &DirectNames && line_.secondNameMask == 0) {
            line_.secondNameMask = Shown;
            line_.secondNameByte = static_cast<uint8_t>(byte);
        }
    }

  private:
    LineForm& line_;
    bool inTail_ = false;
};

void BuildLineForm(LineForm& line, const OpcodeForm& form, uint8_t opcode) {
    line = LineForm{};
    std::memset(line.head, ' ', sizeof line.head);
    std::memset(line.tail, ' ', sizeof line.tail);
    line.names = &DirectNames;
    line.nameByte = line.secondNameByte = line.byteSource = line.displacement = 1;
    line.byteField = line.wordField = NoFieldOffset;
    line.byteCount = static_cast<uint8_t>(form.byteCount);
    line.character = static_cast<uint8_t>(Tables.comment[opcode]);
    line.noteMask = form.bitOperand ? Shown : 0;
    if (ShowBytes) {
        line.pairMask[0] = form.byteCount >= 2 ? Shown : 0;
        line.pairMask[1] = form.byteCount >= 3 ? Shown : 0;
    }
    FormMaker maker(line);
    uint32_t taken = 1;
    for (uint32_t i = 0; i < form.pieceCount; ++i) {
        const OperandPiece& piece = form.pieces[i];
        switch (piece.letter) {
        case 0:
            maker.text(PieceView(piece.literal));
            break;
        case 'a':
            maker.text("$");
            maker.byteField(taken++);
            break;
        case 'b':
            maker.name(BitNames, taken++);
            break;
        case 'c': // counted from the next instruction
            line.startMask = 0xFFFF;
            line.lowMask = 0xFFFF;
            line.displacement = static_cast<uint8_t>(taken++);
            maker.text("L");
            maker.wordField();
            break;
        case 'g': // in the page of the next instruction, which starts 2 bytes on
            line.startMask = 0xF800;
            line.wordBase = static_cast<uint16_t>((opcode >> 5) << 8);
            line.lowMask = 0xFF;
            line.displacement = static_cast<uint8_t>(taken++);
            maker.text("L");
            maker.wordField();
            break;
        case 'd':
            maker.name(DirectNames, taken++);
            break;
        case 'e':
        case 'f':
            line.highMask = 0xFF00;
            line.lowMask = 0xFF;
            line.displacement = static_cast<uint8_t>(taken + 1);
            taken += 2;
            maker.text(piece.letter == 'e' ? "$" : "L");
            maker.wordField();
            break;
        case 'h': // MOV direct,direct: see DecodeInto
            maker.name(DirectNames, ++taken);
            break;
        case 'i':
            ++taken;
            maker.name(DirectNames, taken - 2);
            break;
        default:
            break;
        }
    }
}

void PrepareLineForms() {
    if (!TablesBuilt)
        BuildTables();
    if (!NamesBuilt)
        BuildNames();
    const int options = ShowAddresses | ShowBytes << 1;
    if (options == LineFormsOptions)
        return;
    std::memset(LinePrefix, ' ', sizeof LinePrefix);
    if (ShowAddresses)
        LinePrefix[0] = 'L';
    for (int op = 0; op < 256; ++op) {
        BuildLineForm(LineForms[op], Tables.forms[op], static_cast<uint8_t>(op));
        InstructionLengths[op] = LineForms[op].byteCount;
    }
    LineFormsOptions = options;
}

inline uint32_t PutName(char* at, const NameTable& table, uint32_t index) {
    std::memcpy(at, table.text[index], PieceSize);
    return table.length[index];
}

// The line of the instruction of `bytes` at `start`, CR LF included: the prefix, the
// address and the pairs, the operand column's head, name and tail with its fields, padded to
// 24 and cut at 27 as a field is, then the comment. Everything is copied whole.
inline char* WriteLine(char* line, const uint8_t* bytes, uint32_t start, bool showAddresses,
                       bool showBytes, bool showComments) {
    const LineForm& form = LineForms[bytes[0]];
    const uint32_t count = form.byteCount;
    const uint32_t word =
        ((start + count) & form.startMask) + form.wordBase +
        (static_cast<uint32_t>(static_cast<int8_t>(bytes[form.displacement])) & form.lowMask) +
        ((static_cast<uint32_t>(bytes[1]) << 8) & form.highMask);
    std::memcpy(line, LinePrefix, sizeof LinePrefix);
    if (showAddresses) {
        std::memcpy(line + 1, Pairs[(start >> 8 & 0xFF) + 1], 2);
        std::memcpy(line + 3, Pairs[(start & 0xFF) + 1], 2);
    }
    if (showBytes)
        std::memcpy(line + LabelWidth, Pairs[bytes[0] + 1], 2);
    std::memcpy(line + LabelWidth + 3, Pairs[Indexed(bytes[1], form.pairMask[0])], 2);
    std::memcpy(line + LabelWidth + 6, Pairs[Indexed(bytes[2], form.pairMask[1])], 2);
    char* const operand = line + FieldWidth;
    std::memcpy(operand, form.head, PieceSize);
    char* tail = operand + form.headLength;
    tail += PutName(tail, *form.names, Indexed(bytes[form.nameByte], form.nameMask));
    std::memcpy(tail, form.tail, PieceSize);
    std::memcpy(tail + form.byteField, Pairs[Indexed(bytes[form.byteSource], form.byteMask)], 2);
    std::memcpy(tail + form.wordField, Pairs[Indexed(word >> 8 & 0xFF, form.wordMask)], 2);
    std::memcpy(tail + form.wordField + 2, Pairs[Indexed(word & 0xFF, form.wordMask)], 2);
    char* at = tail + form.tailLength;
    if (form.secondNameMask != 0) [[unlikely]]
        at += PutName(at, DirectNames, Indexed(bytes[form.secondNameByte], Shown));
    const size_t operandLength = static_cast<size_t>(at - operand);
    char* end = operand + std::clamp<size_t>(operandLength, FieldWidth, FieldText::Capacity);
    // The comment: ";", the opcode's character, a bit's note, the other bytes' characters;
    // at most 11 characters, under a field's 27.
    if (showComments) {
        end[0] = ';';
        end[1] = static_cast<char>(form.character);
        end += 2 + PutName(end + 2, BitNotes, Indexed(bytes[1], form.noteMask));
        end[0] = Tables.comment[bytes[1]];
        end[1] = Tables.comment[bytes[2]];
        end += count - 1;
    }
    end[0] = '\r';
    end[1] = '\n';
    return end + 2;
}

} // namespace

// The three bytes of an instruction are read in place within a buffer block; the last two
// of a block are gathered, since their instruction may reach into the next.
LineRun WriteInstructionLines(char* at, const char* limit, uint32_t count) {
    PrepareLineForms();
    const bool showAddresses = ShowAddresses;
    const bool showBytes = ShowBytes;
    const bool showComments = ShowComments;
    const uint32_t last = ByteCount;
    const uint32_t mask = CountMask;
    uint32_t index = ReadIndex;
    uint32_t address = CurrentAddress;
    LineRun run{at, 0, address};
    while (run.lines < count && index <= last) {
        uint8_t gathered[3];
        const uint8_t* bytes;
        const uint32_t offset = index % BufferBlockSize;
        if (offset <= BufferBlockSize - 3) {
            bytes = BufferBlocks[index / BufferBlockSize] + offset;
        } else {
            gathered[0] = ImageByteAt(index);
            gathered[1] = ImageByteAt(index + 1);
            gathered[2] = ImageByteAt(index + 2);
            bytes = gathered;
        }
        run.lastStart = address;
        run.end = WriteLine(run.end, bytes, address, showAddresses, showBytes, showComments);
        ++run.lines;
        const uint32_t length = InstructionLengths[bytes[0]];
        index += length;
        address = (address + length) & mask;
        if (run.end >= limit)
            break;
    }
    ReadIndex = index;
    CurrentAddress = address;
    return run;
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

} // namespace mcs51
