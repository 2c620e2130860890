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

// A register or bit name, "$xx" or a bit's note for every byte value, spaces behind it; at
// index 256 the empty text, for the forms without it.
struct NameTable {
    char text[257][16];
    uint8_t length[257];
};

NameTable DirectNames;
NameTable BitNames;
NameTable BitNotes;

// "  " for 0 to 255, the hex pairs "00" to "FF" for 256 to 511.
char PairOrBlank[512][2];

constexpr uint32_t LabelWidth = 8;
constexpr uint32_t FieldWidth = 24;
constexpr uint32_t HeadSize = 2 * FieldWidth;
constexpr uint32_t TailSize = 16;
// Where a form without a hex field writes its blank one: behind the tail's longest text
// ("@R0,#$xx,Lxxxx"), over spaces.
constexpr uint8_t NoFieldOffset = 14;

// A name in a listing line: the table, and the byte (1 or 2) that indexes it. A form without
// the name takes the empty text: base 256, mask 0.
struct NameSlot {
    const NameTable* table;
    uint16_t base;
    uint8_t mask;
    uint8_t byte;
};

// An opcode's listing line, made for the display options. The head holds columns 1 to 48
// as they stand for every instruction of the opcode: the label's "L", the opcode's pair,
// the operand column up to its name (the mnemonic and "A,", say), spaces. The name follows;
// then the tail, the rest of the operand column ("Lxxxx", ",#$xx", ",A"), whose hex fields
// are filled in at fixed places in it: a byte ("#$xx") and a word (a code target or 16-bit
// data). Everything is copied whole, so that a line takes no test on its opcode; only the
// direct-to-direct move (0x85) has a second name, behind the tail.
struct LineForm {
    char head[HeadSize];
    char tail[TailSize];
    NameSlot name;
    NameSlot secondName;
    NameSlot note;          // a bit of internal RAM's note in the comment
    uint16_t pairBase[2];   // the pairs of bytes 2 and 3: 256 shown, 0 blank
    uint16_t byteFieldBase; // 256 with a byte field, 0 without
    uint16_t wordFieldBase; // the same for the word field
    uint8_t headLength;     // of the operand column's text in the head
    uint8_t tailLength;
    uint8_t byteField;       // offset in the tail
    uint8_t byteFieldSource; // the byte (1 or 2) it shows
    uint8_t wordField;       // offset in the tail
    uint8_t byteCount;
    uint8_t displacement; // the byte of a relative target's displacement
    // Which word the word field shows, as masks: all ones for the one it is.
    uint32_t relativeMask; // counted from the next instruction
    uint32_t pageMask;     // 11 bits in the 2 KiB page of the next instruction
    uint32_t dataMask;     // the second and third byte, high first
    char commentHead[2];   // ";" and the opcode's character
};

LineForm LineForms[256];
uint8_t InstructionLengths[256]; // of every opcode: a small table for the decoding loop
bool NamesBuilt = false;
int LineFormsOptions = -1; // the display options the forms were made for

void SetName(NameTable& table, uint32_t index, std::string_view text) {
    std::memset(table.text[index], ' ', sizeof table.text[index]);
    text = text.substr(0, sizeof table.text[index]);
    std::memcpy(table.text[index], text.data(), text.size());
    table.length[index] = static_cast<uint8_t>(text.size());
}

std::string_view PieceView(const PieceText& piece) {
    return std::string_view(piece.text, piece.length);
}

void BuildNames() {
    for (int value = 0; value < 256; ++value) {
        SetName(DirectNames, value, PieceView(Tables.direct[value]));
        SetName(BitNames, value, PieceView(Tables.bit[value]));
        SetName(BitNotes, value, PieceView(Tables.bitNote[value]));
        std::memset(PairOrBlank[value], ' ', 2);
        std::memcpy(PairOrBlank[256 + value], HexPairs.text[value], 2);
    }
    for (NameTable* table : {&DirectNames, &BitNames, &BitNotes})
        SetName(*table, 256, "");
    NamesBuilt = true;
}

NameSlot NoName() {
    return {&DirectNames, 256, 0, 1};
}

NameSlot Name(const NameTable& table, uint32_t byte) {
    return {&table, 0, 0xFF, static_cast<uint8_t>(byte)};
}

// An opcode's template, piece by piece, into a line form: literal text and hex fields go
// to the head until the first name, then to the tail. The template table keeps to what the
// form can hold (one name, or two for 0x85; the shortest text behind the first name); the
// tests compare every opcode's lines with the fields DecodeInto makes.
class FormMaker {
  public:
    explicit FormMaker(LineForm& line) : line_(line) {}

    void text(std::string_view text) {
        if (names_ == 0) {
            text = text.substr(0, FieldWidth - line_.headLength);
            std::memcpy(line_.head + FieldWidth + line_.headLength, text.data(), text.size());
            line_.headLength = static_cast<uint8_t>(line_.headLength + text.size());
        } else if (names_ == 1) {
            text = text.substr(0, NoFieldOffset - line_.tailLength);
            std::memcpy(line_.tail + line_.tailLength, text.data(), text.size());
            line_.tailLength = static_cast<uint8_t>(line_.tailLength + text.size());
        }
    }
    // Hex digits are filled in per line: the text holds their place.
    void byteField(uint32_t byte) {
        moveToTail();
        line_.byteFieldBase = 256;
        line_.byteField = line_.tailLength;
        line_.byteFieldSource = static_cast<uint8_t>(byte);
        text("xx");
    }
    void wordField() {
        moveToTail();
        line_.wordFieldBase = 256;
        line_.wordField = line_.tailLength;
        text("xxxx");
    }
    void name(const NameTable& table, uint32_t byte) {
        if (names_ == 0)
            line_.name = Name(table, byte);
        else if (names_ == 1)
            line_.secondName = Name(table, byte);
        ++names_;
    }

  private:
    // A form without a name has all its text in the head; its fields are in the tail,
    // which then follows the head's text directly.
    void moveToTail() {
        if (names_ == 0)
            names_ = 1;
    }

    LineForm& line_;
    int names_ = 0;
};

void BuildLineForm(LineForm& line, const OpcodeForm& form, uint8_t opcode) {
    std::memset(&line, 0, sizeof line);
    std::memset(line.head, ' ', sizeof line.head);
    std::memset(line.tail, ' ', sizeof line.tail);
    line.name = line.secondName = NoName();
    line.note = form.bitOperand ? Name(BitNotes, 1) : NoName();
    line.note.table = &BitNotes;
    line.byteCount = static_cast<uint8_t>(form.byteCount);
    line.byteField = line.wordField = NoFieldOffset;
    line.byteFieldSource = 1;
    if (ShowAddresses)
        line.head[0] = 'L';
    if (ShowBytes) {
        std::memcpy(line.head + LabelWidth, HexPairs.text[opcode], 2);
        line.pairBase[0] = form.byteCount >= 2 ? 256 : 0;
        line.pairBase[1] = form.byteCount >= 3 ? 256 : 0;
    }
    line.commentHead[0] = ';';
    line.commentHead[1] = Tables.comment[opcode];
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
        case 'c':
        case 'g':
            (piece.letter == 'c' ? line.relativeMask : line.pageMask) = 0xFFFFFFFF;
            line.displacement = static_cast<uint8_t>(taken++);
            maker.text("L");
            maker.wordField();
            break;
        case 'd':
            maker.name(DirectNames, taken++);
            break;
        case 'e':
        case 'f':
            line.dataMask = 0xFFFFFFFF;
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
    for (int op = 0; op < 256; ++op) {
        BuildLineForm(LineForms[op], Tables.forms[op], static_cast<uint8_t>(op));
        InstructionLengths[op] = LineForms[op].byteCount;
    }
    LineFormsOptions = options;
}

inline const char* PairOf(uint32_t index) {
    return PairOrBlank[index];
}

// Copies a name of the slot's table for the instruction's bytes; returns its length.
inline uint32_t PutName(char* at, const NameSlot& slot, const uint8_t* bytes) {
    const uint32_t index = slot.base | (bytes[slot.byte] & slot.mask);
    std::memcpy(at, slot.table->text[index], 16);
    return slot.table->length[index];
}

// The line of the instruction of `bytes` at `start`, CR LF included: the head, the
// address, the pairs, the name, the tail and its fields; the operand column is padded to
// 24 and cut at 27 as a field is, then the comment.
inline char* WriteLine(char* line, const uint8_t* bytes, uint32_t start, bool showAddresses,
                       bool showComments) {
    const LineForm& form = LineForms[bytes[0]];
    const uint32_t count = form.byteCount;
    const uint32_t relative =
        start + count + static_cast<uint32_t>(static_cast<int8_t>(bytes[form.displacement]));
    const uint32_t inPage =
        ((start + 2) & 0xF800) | static_cast<uint32_t>(bytes[0] >> 5) << 8 | bytes[1];
    const uint32_t data = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    const uint32_t word =
        (relative & form.relativeMask) | (inPage & form.pageMask) | (data & form.dataMask);
    std::memcpy(line, form.head, HeadSize);
    if (showAddresses) {
        std::memcpy(line + 1, PairOf(256 + (start >> 8 & 0xFF)), 2);
        std::memcpy(line + 3, PairOf(256 + (start & 0xFF)), 2);
    }
    std::memcpy(line + LabelWidth + 3, PairOf(form.pairBase[0] + bytes[1]), 2);
    std::memcpy(line + LabelWidth + 6, PairOf(form.pairBase[1] + bytes[2]), 2);
    char* const operand = line + FieldWidth;
    char* tail = operand + form.headLength;
    tail += PutName(tail, form.name, bytes);
    std::memcpy(tail, form.tail, TailSize);
    std::memcpy(tail + form.byteField, PairOf(form.byteFieldBase + bytes[form.byteFieldSource]), 2);
    std::memcpy(tail + form.wordField, PairOf(form.wordFieldBase + (word >> 8 & 0xFF)), 2);
    std::memcpy(tail + form.wordField + 2, PairOf(form.wordFieldBase + (word & 0xFF)), 2);
    char* at = tail + form.tailLength;
    if (form.secondName.mask != 0) [[unlikely]]
        at += PutName(at, form.secondName, bytes);
    const size_t operandLength = static_cast<size_t>(at - operand);
    char* end = operand + std::clamp<size_t>(operandLength, FieldWidth, FieldText::Capacity);
    // The comment: ";", the opcode's character, a bit's note, the other bytes' characters;
    // at most 11 characters, under a field's 27.
    if (showComments) {
        std::memcpy(end, form.commentHead, 2);
        end += 2 + PutName(end + 2, form.note, bytes);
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
        run.end = WriteLine(run.end, bytes, address, showAddresses, showComments);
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
