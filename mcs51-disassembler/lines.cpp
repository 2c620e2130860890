// Listing lines of instructions, many at a time. Each opcode's line is made once for the
// display options from its form (see forms.h): what stands the same in every line of the
// opcode, and where the bytes of an instruction fill in names and hex digits. A line is then
// copied together from a few prepared texts, with no test on its opcode.
#include "mcs51-disassembler/forms.h"
#include "mcs51-disassembler/mcs51.h"

#include <algorithm>
#include <string_view>

namespace mcs51 {

namespace {

using namespace forms;

// Texts indexed by a byte value plus one: at 0 the empty text, which a line takes through an
// index mask of 0 where its opcode has no such text. Each text is at most 15 characters with
// spaces behind it, copied whole.
struct NameTable {
    char text[257][16];
    uint8_t length[257];
};

NameTable DirectNames; // "$xx" below 0x80, the register's name above
NameTable BitNames;    // "$xx" below 0x80, the register's name, "." and the bit above
NameTable BitNotes;    // the home byte and bit of an internal RAM bit, "($21.7)"
char Pairs[257][2];    // "  ", then "00" to "FF"
char Characters[256];  // of every byte in the comment
bool NamesBuilt = false;

constexpr uint16_t Shown = 0x1FF; // the index mask of a text that is there
constexpr uint32_t LabelWidth = 8;
constexpr uint32_t FieldWidth = 24;
constexpr uint32_t PieceSize = 16;
// Where a form without a hex field writes its blank one: behind the tail's longest text
// ("@R0,#$xx,Lxxxx"), over spaces.
constexpr uint8_t NoFieldOffset = 14;

inline uint32_t Indexed(uint32_t value, uint16_t mask) {
    return (value + 1) & mask;
}

// An opcode's listing line, made for the display options. The operand column is the head
// (the mnemonic and what stands before a name, "A," say), a name, and the tail (the rest:
// "Lxxxx", ",#$xx", ",A"), whose hex fields are filled in at fixed places: a byte ("#$xx")
// and a word (a code target or 16-bit data). Only the direct-to-direct move (0x85) has a
// second name, behind the tail.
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
    uint16_t pairMask[2]; // the pairs of the second and third byte
    uint16_t nameMask;
    uint16_t secondNameMask;
    uint16_t noteMask; // a bit of internal RAM's note in the comment, of the second byte
    uint16_t byteMask; // the byte field
    uint16_t wordMask; // the word field
    uint8_t nameByte;  // the byte (1 or 2) that the name is of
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

// The whole line of an opcode of a fixed width, for the display options, with the label's
// digits, the pairs of the second and third byte, the hex fields and the comment's
// characters left blank. The line of a one-byte opcode is all there but the label.
struct alignas(64) FixedLine {
    char text[2 * FieldWidth + 8];
    uint8_t byteColumn; // of the byte field, or a column of spaces for blanks
    uint8_t wordColumn;
};

// How a line is made: a one-byte opcode's copied whole but for the label; one of an opcode
// without a name, whose operand column takes 24, with its pairs and fields filled in; and
// the others from the form's pieces.
enum LineKind : uint8_t { PlainLine, FixedWidthLine, NamedLine, LineKindCount };

LineForm LineForms[256];
FixedLine FixedLines[256];
uint8_t InstructionLengths[256]; // of every opcode: a small table for the decoding loop
uint8_t LineKinds[256];
char LinePrefix[2 * PieceSize]; // columns 1 to 32: the label's "L" when shown, spaces
int LineFormsOptions = -1;      // the display options the forms were made for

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
    const FormTables& tables = Tables();
    for (NameTable* table : {&DirectNames, &BitNames, &BitNotes})
        SetName(*table, 0, "");
    std::memset(Pairs[0], ' ', 2);
    for (int value = 0; value < 256; ++value) {
        SetName(DirectNames, value + 1, PieceView(tables.direct[value]));
        SetName(BitNames, value + 1, PieceView(tables.bit[value]));
        SetName(BitNotes, value + 1, PieceView(tables.bitNote[value]));
        std::memcpy(Pairs[value + 1], HexPairs.text[value], 2);
    }
    std::memcpy(Characters, tables.comment, sizeof Characters);
    NamesBuilt = true;
}

// A line form in the making: text goes to the head until the first name or hex field, then
// to the tail. What a form cannot hold is cut; the tests compare every opcode's lines with
// the fields of their own field decoder.
struct FormInMaking {
    LineForm& line;
    bool inTail;
};

// Text that passes the head's end goes on in the tail.
void AddText(FormInMaking& form, std::string_view text) {
    LineForm& line = form.line;
    if (!form.inTail) {
        const std::string_view head = text.substr(0, PieceSize - line.headLength);
        std::memcpy(line.head + line.headLength, head.data(), head.size());
        line.headLength = static_cast<uint8_t>(line.headLength + head.size());
        text.remove_prefix(head.size());
        if (text.empty())
            return;
        form.inTail = true;
    }
    if (line.secondNameMask == 0) {
        text = text.substr(0, NoFieldOffset - line.tailLength);
        std::memcpy(line.tail + line.tailLength, text.data(), text.size());
        line.tailLength = static_cast<uint8_t>(line.tailLength + text.size());
    }
}

// The hex digits are filled in per line: the text holds their place.
void AddByteField(FormInMaking& form, uint32_t byte) {
    form.inTail = true;
    form.line.byteMask = Shown;
    form.line.byteField = form.line.tailLength;
    form.line.byteSource = static_cast<uint8_t>(byte);
    AddText(form, "xx");
}

void AddWordField(FormInMaking& form) {
    form.inTail = true;
    form.line.wordMask = Shown;
    form.line.wordField = form.line.tailLength;
    AddText(form, "xxxx");
}

void AddName(FormInMaking& form, const NameTable& table, uint32_t byte) {
    LineForm& line = form.line;
    if (!form.inTail) {
        line.names = &table;
        line.nameMask = Shown;
        line.nameByte = static_cast<uint8_t>(byte);
        form.inTail = true;
    } else if (&table == &DirectNames && line.secondNameMask == 0) {
        line.secondNameMask = Shown;
        line.secondNameByte = static_cast<uint8_t>(byte);
    }
}

// A code target: "L" and the word field, with the word's formula.
void AddTarget(LineForm& line, FormInMaking& form, uint16_t startMask, uint16_t lowMask,
               uint32_t displacement) {
    line.startMask = startMask;
    line.lowMask = lowMask;
    line.displacement = static_cast<uint8_t>(displacement);
    AddText(form, "L");
    AddWordField(form);
}

void AddPiece(LineForm& line, FormInMaking& form, const OperandPiece& piece, uint8_t opcode,
              uint32_t& taken) {
    switch (piece.letter) {
    case 0:
        AddText(form, PieceView(piece.literal));
        break;
    case 'a':
        AddText(form, "$");
        AddByteField(form, taken++);
        break;
    case 'b':
        AddName(form, BitNames, taken++);
        break;
    case 'c': // counted from the next instruction
        AddTarget(line, form, 0xFFFF, 0xFFFF, taken++);
        break;
    case 'g': // in the page of the next instruction, which starts 2 bytes on
        line.wordBase = static_cast<uint16_t>((opcode >> 5) << 8);
        AddTarget(line, form, 0xF800, 0xFF, taken++);
        break;
    case 'd':
        AddName(form, DirectNames, taken++);
        break;
    case 'e':
    case 'f':
        line.highMask = 0xFF00;
        line.lowMask = 0xFF;
        line.displacement = static_cast<uint8_t>(taken + 1);
        taken += 2;
        AddText(form, piece.letter == 'e' ? "$" : "L");
        AddWordField(form);
        break;
    case 'h': // MOV direct,direct: the source byte is stored first
        AddName(form, DirectNames, ++taken);
        break;
    case 'i':
        ++taken;
        AddName(form, DirectNames, taken - 2);
        break;
    default:
        break;
    }
}

void BuildLineForm(LineForm& line, const OpcodeForm& form, uint8_t opcode) {
    line = LineForm{};
    std::memset(line.head, ' ', sizeof line.head);
    std::memset(line.tail, ' ', sizeof line.tail);
    line.names = &DirectNames;
    line.nameByte = line.secondNameByte = line.byteSource = line.displacement = 1;
    line.byteField = line.wordField = NoFieldOffset;
    line.byteCount = static_cast<uint8_t>(form.byteCount);
    line.character = static_cast<uint8_t>(Characters[opcode]);
    line.noteMask = form.bitOperand && ShowComments ? Shown : 0;
    if (ShowBytes) {
        line.pairMask[0] = form.byteCount >= 2 ? Shown : 0;
        line.pairMask[1] = form.byteCount >= 3 ? Shown : 0;
    }
    FormInMaking making{line, false};
    uint32_t taken = 1;
    for (uint32_t i = 0; i < form.pieceCount; ++i)
        AddPiece(line, making, form.pieces[i], opcode, taken);
}

// Without a name the operand column is the head and the tail; its width is fixed when its
// text leaves room for the blanks of the fields the opcode lacks.
LineKind BuildFixedLine(FixedLine& fixed, const LineForm& line, uint8_t opcode) {
    const uint32_t length = line.headLength + line.tailLength;
    const uint32_t blanks = length + (line.wordMask ? 0 : 4) + (line.byteMask ? 0 : 2);
    if (line.nameMask != 0 || line.secondNameMask != 0 || blanks > FieldWidth)
        return NamedLine;
    std::memset(fixed.text, ' ', sizeof fixed.text);
    fixed.text[0] = LinePrefix[0];
    if (ShowBytes)
        std::memcpy(fixed.text + LabelWidth, Pairs[opcode + 1], 2);
    char* const operand = fixed.text + FieldWidth;
    std::memcpy(operand, line.head, line.headLength);
    std::memcpy(operand + line.headLength, line.tail, line.tailLength);
    const uint32_t tail = FieldWidth + line.headLength;
    const uint32_t blank = FieldWidth + length;
    fixed.wordColumn = static_cast<uint8_t>(line.wordMask ? tail + line.wordField : blank);
    fixed.byteColumn = static_cast<uint8_t>(line.byteMask ? tail + line.byteField
                                                          : blank + (line.wordMask ? 0 : 4));
    char* end = fixed.text + 2 * FieldWidth;
    if (ShowComments) {
        end[0] = ';';
        end[1] = static_cast<char>(line.character);
        end += 1 + line.byteCount;
    }
    end[0] = '\r';
    end[1] = '\n';
    return line.byteCount == 1 ? PlainLine : FixedWidthLine;
}

void PrepareLineForms() {
    if (!NamesBuilt)
        BuildNames();
    const int options = ShowAddresses | ShowBytes << 1 | ShowComments << 2;
    if (options == LineFormsOptions)
        return;
    std::memset(LinePrefix, ' ', sizeof LinePrefix);
    if (ShowAddresses)
        LinePrefix[0] = 'L';
    for (int op = 0; op < 256; ++op) {
        BuildLineForm(LineForms[op], Tables().forms[op], static_cast<uint8_t>(op));
        const LineForm& line = LineForms[op];
        InstructionLengths[op] = line.byteCount;
        LineKinds[op] = BuildFixedLine(FixedLines[op], line, static_cast<uint8_t>(op));
    }
    LineFormsOptions = options;
}

inline uint32_t PutName(char* at, const NameTable& table, uint32_t index) {
    std::memcpy(at, table.text[index], PieceSize);
    return table.length[index];
}

// Columns 1 to 32: the label and the opcode's pair, spaces.
inline void WritePrefix(char* line, uint8_t opcode, uint32_t start, bool showAddresses,
                        bool showBytes) {
    std::memcpy(line, LinePrefix, sizeof LinePrefix);
    if (showAddresses) {
        std::memcpy(line + 1, Pairs[(start >> 8 & 0xFF) + 1], 2);
        std::memcpy(line + 3, Pairs[(start & 0xFF) + 1], 2);
    }
    if (showBytes)
        std::memcpy(line + LabelWidth, Pairs[opcode + 1], 2);
}

// The word of the word field (see LineForm).
inline uint32_t Word(const LineForm& form, const uint8_t* bytes, uint32_t start) {
    return ((start + form.byteCount) & form.startMask) + form.wordBase +
           (static_cast<uint32_t>(static_cast<int8_t>(bytes[form.displacement])) & form.lowMask) +
           ((static_cast<uint32_t>(bytes[1]) << 8) & form.highMask);
}

// The operand column's width: its text, padded to 24 and cut at 27 as a field is.
inline uint32_t OperandWidth(uint32_t length) {
    return std::clamp<uint32_t>(length, FieldWidth, FieldText::Capacity);
}

// The length of the line of the instruction of `bytes`, CR LF included.
inline uint32_t LineLength(const uint8_t* bytes, bool showComments) {
    const LineForm& form = LineForms[bytes[0]];
    uint32_t operand = form.headLength + form.tailLength +
                       form.names->length[Indexed(bytes[form.nameByte], form.nameMask)];
    if (form.secondNameMask != 0) [[unlikely]]
        operand += DirectNames.length[Indexed(bytes[form.secondNameByte], Shown)];
    uint32_t comment = showComments ? 1u + form.byteCount : 0u;
    if (form.noteMask != 0) [[unlikely]]
        comment += BitNotes.length[Indexed(bytes[1], Shown)];
    return FieldWidth + OperandWidth(operand) + comment + 2;
}

// The line of the instruction of `bytes` at `start`, CR LF included: the prefix and the
// pairs, the operand column's head, name and tail with its fields, then the comment (";", the
// opcode's character, a bit's note, the other bytes' characters; at most 11 characters, under a
// field's 27). Everything is copied whole: the line may leave up to 16 characters of no
// meaning behind its end, where the next line goes.
[[gnu::always_inline]] inline char* WriteLine(char* line, const uint8_t* bytes, uint32_t start,
                                              bool showAddresses, bool showBytes,
                                              bool showComments) {
    const LineForm& form = LineForms[bytes[0]];
    const uint32_t count = form.byteCount;
    const uint32_t word = Word(form, bytes, start);
    WritePrefix(line, bytes[0], start, showAddresses, showBytes);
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
    char* end = operand + OperandWidth(static_cast<uint32_t>(at - operand));
    if (showComments) {
        end[0] = ';';
        end[1] = static_cast<char>(form.character);
        end += 2;
        if (form.noteMask != 0) [[unlikely]]
            end += PutName(end, BitNotes, Indexed(bytes[1], Shown));
        end[0] = Characters[bytes[1]];
        end[1] = Characters[bytes[2]];
        end += count - 1;
    }
    end[0] = '\r';
    end[1] = '\n';
    return end + 2;
}

// The line of a one-byte opcode, written exactly: nothing behind its end.
inline void WritePlainLine(char* line, const uint8_t* bytes, uint32_t start, bool showAddresses,
                           bool showComments) {
    const FixedLine& fixed = FixedLines[bytes[0]];
    std::memcpy(line, fixed.text, 2 * FieldWidth);
    if (showComments)
        std::memcpy(line + 2 * FieldWidth, fixed.text + 2 * FieldWidth, 4);
    else
        std::memcpy(line + 2 * FieldWidth, fixed.text + 2 * FieldWidth, 2);
    if (showAddresses) {
        std::memcpy(line + 1, Pairs[(start >> 8 & 0xFF) + 1], 2);
        std::memcpy(line + 3, Pairs[(start & 0xFF) + 1], 2);
    }
}

// The line of an opcode of a fixed width, written exactly: its pairs, fields and the
// comment's characters at fixed columns; CR LF over a third character the opcode lacks.
inline void WriteFixedLine(char* line, const uint8_t* bytes, uint32_t start, bool showAddresses,
                           bool showComments) {
    const LineForm& form = LineForms[bytes[0]];
    const FixedLine& fixed = FixedLines[bytes[0]];
    const uint32_t count = form.byteCount;
    const uint32_t word = Word(form, bytes, start);
    std::memcpy(line, fixed.text, 2 * FieldWidth);
    if (showAddresses) {
        std::memcpy(line + 1, Pairs[(start >> 8 & 0xFF) + 1], 2);
        std::memcpy(line + 3, Pairs[(start & 0xFF) + 1], 2);
    }
    std::memcpy(line + LabelWidth + 3, Pairs[Indexed(bytes[1], form.pairMask[0])], 2);
    std::memcpy(line + LabelWidth + 6, Pairs[Indexed(bytes[2], form.pairMask[1])], 2);
    std::memcpy(line + fixed.byteColumn, Pairs[Indexed(bytes[form.byteSource], form.byteMask)], 2);
    std::memcpy(line + fixed.wordColumn, Pairs[Indexed(word >> 8 & 0xFF, form.wordMask)], 2);
    std::memcpy(line + fixed.wordColumn + 2, Pairs[Indexed(word & 0xFF, form.wordMask)], 2);
    char* end = line + 2 * FieldWidth;
    if (showComments) {
        std::memcpy(end, fixed.text + 2 * FieldWidth, 2);
        end[2] = Characters[bytes[1]];
        end[3] = Characters[bytes[2]];
        end += 1 + count;
    }
    end[0] = '\r';
    end[1] = '\n';
}

// The instructions of a run are listed in batches: first their places (where each starts in
// the image, where its line starts in the listing), then the named lines in order, then the
// lines of a fixed width and the one-byte lines, which are written exactly, over what a
// named line may leave behind it. A one-byte line so costs a few copies, and no line a test
// of its opcode.
constexpr uint32_t BatchSize = 64;

struct Batch {
    uint32_t count;
    uint32_t start[BatchSize]; // image index of the instruction
    uint32_t place[BatchSize]; // of its line, from the run's end before the batch
    uint32_t kindCount[LineKindCount];
    uint8_t ofKind[LineKindCount][BatchSize]; // the batch's lines of each kind, in order
    uint32_t end;                             // image index behind the last instruction
    size_t length;                            // of all the lines
};

// Up to `count` instructions from `index` on, to `last` or to the first line that reaches
// `room`; all three bytes of each lie within `block`, whose first index is `blockBase`.
void PlaceBatch(Batch& batch, const uint8_t* block, uint32_t blockBase, uint32_t index,
                uint32_t last, uint32_t count, size_t room, bool showComments) {
    batch.count = 0;
    std::fill(std::begin(batch.kindCount), std::end(batch.kindCount), 0);
    size_t length = 0;
    const uint8_t* bytes = block + (index - blockBase);
    const uint8_t* const end = block + (last - blockBase);
    while (batch.count < count && bytes <= end) {
        const uint32_t n = batch.count++;
        batch.start[n] = static_cast<uint32_t>(bytes - block) + blockBase;
        batch.place[n] = static_cast<uint32_t>(length);
        length += LineLength(bytes, showComments);
        const uint32_t kind = LineKinds[bytes[0]];
        batch.ofKind[kind][batch.kindCount[kind]++] = static_cast<uint8_t>(n);
        bytes += InstructionLengths[bytes[0]];
        if (length >= room)
            break;
    }
    batch.end = static_cast<uint32_t>(bytes - block) + blockBase;
    batch.length = length;
}

// The lines of one kind of a placed batch, whose first instruction is at `first`, `address`.
template <LineKind Kind>
void WriteBatchLines(const Batch& batch, char* at, const uint8_t* block, uint32_t blockBase,
                     uint32_t first, uint32_t address) {
    const bool showAddresses = ShowAddresses;
    const bool showBytes = ShowBytes;
    const bool showComments = ShowComments;
    const uint32_t mask = CountMask;
    for (uint32_t k = 0; k < batch.kindCount[Kind]; ++k) {
        const uint32_t n = batch.ofKind[Kind][k];
        char* line = at + batch.place[n];
        const uint8_t* bytes = block + (batch.start[n] - blockBase);
        const uint32_t start = (address + (batch.start[n] - first)) & mask;
        if constexpr (Kind == NamedLine)
            WriteLine(line, bytes, start, showAddresses, showBytes, showComments);
        else if constexpr (Kind == FixedWidthLine)
            WriteFixedLine(line, bytes, start, showAddresses, showComments);
        else
            WritePlainLine(line, bytes, start, showAddresses, showComments);
    }
}

} // namespace

// The three bytes of an instruction are read in place within a buffer block; an instruction
// that starts in the last two bytes of a block is listed alone from its gathered bytes,
// since it may reach into the next.
LineRun WriteInstructionLines(char* at, const char* limit, uint32_t count) {
    PrepareLineForms();
    const bool showAddresses = ShowAddresses;
    const bool showBytes = ShowBytes;
    const bool showComments = ShowComments;
    const uint32_t mask = CountMask;
    LineRun run{at, 0, CurrentAddress};
    while (run.lines < count && ReadIndex <= ByteCount) {
        const uint32_t offset = ReadIndex % BufferBlockSize;
        if (offset > BufferBlockSize - 3) {
            const uint8_t gathered[3] = {ImageByteAt(ReadIndex), ImageByteAt(ReadIndex + 1),
                                         ImageByteAt(ReadIndex + 2)};
            run.lastStart = CurrentAddress;
            run.end = WriteLine(run.end, gathered, CurrentAddress, showAddresses, showBytes,
                                showComments);
            ++run.lines;
            ReadIndex += InstructionLengths[gathered[0]];
            CurrentAddress = (CurrentAddress + InstructionLengths[gathered[0]]) & mask;
            if (run.end >= limit)
                break;
            continue;
        }
        const uint32_t blockBase = ReadIndex - offset;
        const uint8_t* block = BufferBlocks[ReadIndex / BufferBlockSize];
        Batch batch;
        PlaceBatch(batch, block, blockBase, ReadIndex,
                   std::min(ByteCount, blockBase + BufferBlockSize - 3),
                   std::min(BatchSize, count - run.lines),
                   limit > run.end ? static_cast<size_t>(limit - run.end) : 0, showComments);
        const uint32_t first = ReadIndex;
        const uint32_t firstAddress = CurrentAddress;
        WriteBatchLines<NamedLine>(batch, run.end, block, blockBase, first, firstAddress);
        WriteBatchLines<FixedWidthLine>(batch, run.end, block, blockBase, first, firstAddress);
        WriteBatchLines<PlainLine>(batch, run.end, block, blockBase, first, firstAddress);
        run.lastStart = (firstAddress + (batch.start[batch.count - 1] - first)) & mask;
        run.end += batch.length;
        run.lines += batch.count;
        ReadIndex = batch.end;
        CurrentAddress = (firstAddress + (batch.end - first)) & mask;
        if (run.end >= limit)
            break;
    }
    return run;
}

} // namespace mcs51
