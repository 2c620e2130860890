// The decoder on bytes: fields of single instructions, lengths of all 256 opcodes, operand
// kinds and their corner cases.
#include "mcs51-disassembler/tests/core_fixture.h"
#include "mcs51-disassembler/tests/field_decoder.h"

#include <set>

namespace mcs51::testing {
namespace {

// Checks DecodeInstruction by feeding it short byte sequences and comparing the resulting text
// with literals. DecodeAt carries each case: it puts the bytes in the image buffer, sets the read
// position, prepares the label and the comment start, decodes, and hands back copies of the three
// fields with the length and the next address. The fields, ReadIndex, CurrentAddress and the Show
// flags are globals, so each call sets up its fields and position anew, and the fixture turns the
// flags on again before each test. A build must be in use before DecodeAt runs, because that
// provides the buffer.
struct Fields {
    std::string address, operand, comment;
    uint32_t length;
    uint32_t nextAddress;
};

class DecoderTest : public CoreFixture {
  protected:
    // Decodes the instruction at the block's first byte, with the label already in place.
    Fields DecodeAt(uint32_t address, const std::vector<uint8_t>& bytes) {
        PutBlock(address, bytes);
        // The decoder reads three bytes whatever the instruction's length, so the two behind the
        // block must hold known values; otherwise the 0xCC canary or an earlier case would show in
        // cut-off instructions. ByteCount stays at the real size.
        SetImageByte(ByteCount + 1, 0);
        SetImageByte(ByteCount + 2, 0);
        // Image bytes count from 1, which is why the length returned below is ReadIndex - 1.
        ReadIndex = 1;
        ClearField(AddressField);
        // The label takes 8 characters: "L", four digits and three spaces. The casts keep only the
        // low 16 bits of the address.
        AppendText(AddressField, "L" + HexByteText(static_cast<uint8_t>(address >> 8)) +
                                     HexByteText(static_cast<uint8_t>(address)) + "   ");
        ClearField(CommentField);
        AppendText(CommentField, ShowComments ? ";" : "");
        DecodeInstruction();
        // The strings are copies, so a result stays valid after the next decode overwrites the
        // fields.
        return {std::string(FieldView(AddressField)), std::string(FieldView(OperandField)),
                std::string(FieldView(CommentField)), ReadIndex - 1, CurrentAddress};
    }
};

struct FieldCase {
    std::vector<uint8_t> bytes;
    const char* address;
    const char* operand;
    const char* comment;
};

TEST_F(DecoderTest, WorkedExamplesFillTheThreeFields) {
    // In the JB case the next instruction is at 0x0003 and 0xFD is -3, so the target is L0000. Bit
    // 0x0F is bit 7 of byte 0x20 + 0x0F / 8 = 0x21, and its note stands between the characters of
    // the opcode and of the bit address.
    const FieldCase cases[] = {
        {{0x02, 0x01, 0x00}, "L0000   02 01 00 ", "LJMP    L0100", ";..."},
        {{0x75, 0x81, 0x2F}, "L0000   75 81 2F ", "MOV     SP,#$2F", ";u./"},
        {{0x85, 0xE0, 0xF0}, "L0000   85 E0 F0 ", "MOV     B,ACC", ";..."},
        {{0xD2, 0x0F}, "L0000   D2 0F ", "SETB    $0F", ";.($21.7)."},
        {{0x20, 0xE7, 0xFD}, "L0000   20 E7 FD ", "JB      ACC.7,L0000", "; .."},
        {{0xA5}, "L0000   A5 ", "RESERVED", ";."},
    };
    for (const FieldCase& c : cases) {
        Fields f = DecodeAt(0x0000, c.bytes);
        EXPECT_EQ(f.address, c.address);
        EXPECT_EQ(f.operand, c.operand);
        EXPECT_EQ(f.comment, c.comment);
        EXPECT_EQ(f.length, c.bytes.size()) << c.operand;
    }
}

// The opcode sets of each instruction length, as the opcode map gives them.
std::set<int> OpcodesOfLength(int length) {
    // The letters on the right are the placeholder kinds of the operand byte: immediate, bit,
    // relative and direct.
    std::set<int> two = {0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x94,                   // a
                         0x72, 0x82, 0x92, 0xA0, 0xA2, 0xB0, 0xB2, 0xC2, 0xD2,       // b
                         0x40, 0x50, 0x60, 0x70, 0x80,                               // c
                         0x05, 0x15, 0x25, 0x35, 0x42, 0x45, 0x52, 0x55, 0x62, 0x65, // d
                         0x95, 0xC0, 0xC5, 0xD0, 0xE5, 0xF5};
    for (int op = 0x76; op <= 0x7F; ++op)
        two.insert(op);
    for (int op = 0xD8; op <= 0xDF; ++op)
        two.insert(op);
    for (int op = 0x86; op <= 0x8F; ++op)
        two.insert(op);
    for (int op = 0xA6; op <= 0xAF; ++op)
        two.insert(op);
    // AJMP and ACALL: the low five bits tell them apart, the top three are address bits, so each
    // has eight opcodes.
    for (int op = 0x01; op <= 0xF1; op += 0x10)
        two.insert(op);
    std::set<int> three = {0xB4, 0x10, 0x20, 0x30, 0x43, 0x53, 0x63,
                           0x75, 0xB5, 0xD5, 0x90, 0x02, 0x12, 0x85};
    for (int op = 0xB6; op <= 0xBF; ++op)
        three.insert(op);
    if (length == 2)
        return two;
    if (length == 3)
        return three;
    // The rest, with the reserved 0xA5 among them, so the lengths cover all 256 opcodes.
    std::set<int> one;
    for (int op = 0; op < 256; ++op)
        if (!two.count(op) && !three.count(op))
            one.insert(op);
    return one;
}

TEST_F(DecoderTest, EveryOpcodeHasTheLengthOfTheOpcodeMap) {
    // Guards the hand-written sets: 256 - 91 - 24 = 141. A missing, extra or doubly listed opcode
    // would change the remainder.
    EXPECT_EQ(OpcodesOfLength(1).size(), 141u);
    for (int length = 1; length <= 3; ++length) {
        for (int op : OpcodesOfLength(length)) {
            Fields f = DecodeAt(0x1000, {static_cast<uint8_t>(op), 0x12, 0x34});
            EXPECT_EQ(f.length, static_cast<uint32_t>(length)) << "opcode " << std::hex << op;
            EXPECT_EQ(f.nextAddress, 0x1000u + length);
            // One hex pair and one character per byte taken.
            EXPECT_EQ(f.address.size(), 8u + 3u * length);
            // Leaves at least one space in a 24-character operand column. "MOV
            // ILLEGAL,ILLEGAL" reaches exactly 23.
            EXPECT_LE(f.operand.size(), 23u);
        }
    }
}

TEST_F(DecoderTest, TemplatesAreUppercaseApartFromPlaceholders) {
    for (int op = 0; op < 256; ++op) {
        std::string_view t = InstructionTable[op];
        EXPECT_LE(t.size(), 16u);
        EXPECT_NE(t.front(), '-');
        for (size_t i = 0; i < t.size(); ++i) {
            // Uppercase letters, digits and punctuation all sort below 'a', so they pass as
            // literal text.
            if (t[i] >= 'a') { // a placeholder is a piece of its letter alone, "a" to "i"
                EXPECT_LE(t[i], 'i') << t;
                EXPECT_TRUE(i > 0 && t[i - 1] == '-') << t;
                EXPECT_TRUE(i + 1 == t.size() || t[i + 1] == '-') << t;
            }
        }
    }
}

struct OperandCase {
    uint32_t address;
    std::vector<uint8_t> bytes;
    const char* operand;
};

TEST_F(DecoderTest, OperandKinds) {
    // Relative: 0xFFFE + 2 + 0x10 = 0x10010, cut to L0010. 11-bit: at 0x07FE the next instruction
    // is at 0x0800, so AJMP with 0x00 goes to L0800, while from 0x07FD it stays in the page below.
    // ACALL 0x31 gives 0x31 >> 5 = 1, hence 0x1000 + 0x100 + 0x23 = L1123.
    const OperandCase cases[] = {
        // immediate, direct and the register column
        {0x0000, {0x74, 0x3F}, "MOV     A,#$3F"},
        {0x0000, {0x43, 0x20, 0x01}, "ORL     $20,#$01"},
        {0x0000, {0xF5, 0xE0}, "MOV     ACC,A"},
        {0x0000, {0x7F, 0xFF}, "MOV     R7,#$FF"},
        {0x0000, {0xEB}, "MOV     A,R3"},
        {0x0000, {0x73}, "JMP     @A+DPTR"},
        {0x0000, {0x84}, "DIV     AB"},
        {0x0000, {0x90, 0x12, 0x34}, "MOV     DPTR,#$1234"},
        {0x0000, {0x12, 0xAB, 0xCD}, "LCALL   LABCD"},
        {0x0000, {0xA0, 0x8E}, "ORL     C,/TCON.6"},
        {0x0000, {0x92, 0xD7}, "MOV     PSW.7,C"},
        // relative targets: from the next instruction, modulo 65536
        {0x0100, {0x80, 0xFE}, "SJMP    L0100"},
        {0x0000, {0x80, 0xF0}, "SJMP    LFFF2"},
        {0xFFFE, {0x80, 0x10}, "SJMP    L0010"},
        {0xFFF0, {0x80, 0x7F}, "SJMP    L0071"},
        {0x0100, {0xB7, 0x12, 0x05}, "CJNE    @R1,#$12,L0108"},
        {0x0200, {0xB5, 0xF0, 0x80}, "CJNE    A,B,L0183"},
        {0x0000, {0xD5, 0x30, 0xFD}, "DJNZ    $30,L0000"},
        {0x0010, {0xDA, 0x00}, "DJNZ    R2,L0012"},
        {0x0000, {0x10, 0x00, 0x80}, "JBC     $00,LFF83"},
        {0x0300, {0x60, 0x7F}, "JZ      L0381"},
        // 11-bit targets: the page of the next instruction
        {0x1234, {0x31, 0x23}, "ACALL   L1123"},
        {0x07FE, {0x01, 0x00}, "AJMP    L0800"},
        {0x07FD, {0xE1, 0xFF}, "AJMP    L07FF"},
        {0xFFFE, {0xE1, 0x55}, "AJMP    L0755"},
        {0xF800, {0xF1, 0x01}, "ACALL   LFF01"},
        // register names that the table lacks
        {0x0000, {0xE5, 0x84}, "MOV     A,ILLEGAL"},
        {0x0000, {0x85, 0x84, 0x85}, "MOV     ILLEGAL,ILLEGAL"},
        {0x0000, {0xC2, 0xC3}, "CLR     ILLEGAL.3"},
        {0x0000, {0xB2, 0xC0}, "CPL     ILLEGAL.0"},
        {0x0000, {0x85, 0x30, 0x81}, "MOV     SP,$30"},
        {0x0000, {0x85, 0x81, 0x30}, "MOV     $30,SP"},
    };
    for (const OperandCase& c : cases) {
        Fields f = DecodeAt(c.address, c.bytes);
        EXPECT_EQ(f.operand, c.operand);
        EXPECT_EQ(f.length, c.bytes.size()) << c.operand;
    }
}

TEST_F(DecoderTest, BitNotesAndRegisterBits) {
    // Bits below 0x80 get a note, such as 0x3A: byte 0x20 + 7, bit 2. From 0x80 up the operand
    // already names the register, so no note follows. The address column is left empty because it
    // isn't compared here.
    const FieldCase cases[] = {
        {{0xD2, 0x0F}, "", "SETB    $0F", ";.($21.7)."},
        {{0xC2, 0x00}, "", "CLR     $00", ";.($20.0)."},
        {{0xB2, 0x7F}, "", "CPL     $7F", ";.($2F.7)."},
        {{0xA2, 0x41}, "", "MOV     C,$41", ";.($28.1)A"},
        {{0x30, 0x3A, 0x00}, "", "JNB     $3A,L0003", ";0($27.2):."},
        {{0xD2, 0xE7}, "", "SETB    ACC.7", ";.."},
        {{0xD2, 0x8E}, "", "SETB    TCON.6", ";.."},
        {{0xD2, 0xFF}, "", "SETB    P5.7", ";.."},
    };
    for (const FieldCase& c : cases) {
        Fields f = DecodeAt(0x0000, c.bytes);
        EXPECT_EQ(f.operand, c.operand);
        EXPECT_EQ(f.comment, c.comment) << c.operand;
    }
    // Switches off the ";" from DecodeAt as well as the note and characters from the decoder; the
    // operand must not change.
    ShowComments = false;
    Fields f = DecodeAt(0x0000, {0xD2, 0x0F});
    EXPECT_EQ(f.operand, "SETB    $0F");
    EXPECT_EQ(f.comment, "");
}

TEST_F(DecoderTest, CommentCharacters) {
    // Pins both edges of the range shown as is: 0x20 and 0x7A appear themselves, 0x1F and 0x7B
    // become dots.
    const std::pair<uint8_t, char> cases[] = {
        {0x20, ' '}, {0x41, 'A'}, {0x7A, 'z'}, {0x7B, '.'}, {0x7F, '.'},
        {0xFF, '.'}, {0x00, '.'}, {0x1F, '.'}, {0x21, '!'},
    };
    for (auto [value, shown] : cases) {
        // The opcode 0x74 is itself the character 't', hence the ";t" before the tested one.
        Fields f = DecodeAt(0x0000, {0x74, value}); // MOV A,#value
        EXPECT_EQ(f.comment, std::string(";t") + shown) << int(value);
    }
}

TEST_F(DecoderTest, DirectToDirectMoveShowsBytesInMemoryOrder) {
    // The source 0x41 comes first in memory but second in the operand; only the operand column
    // swaps them.
    Fields f = DecodeAt(0x0000, {0x85, 0x41, 0x42});
    EXPECT_EQ(f.address, "L0000   85 41 42 ");
    EXPECT_EQ(f.operand, "MOV     $42,$41");
    EXPECT_EQ(f.comment, ";.AB");
}

TEST_F(DecoderTest, WithoutBytesTheAddressFieldKeepsItsLabel) {
    // The length comes from the opcode's form, so it stays 3 though no hex pairs are written.
    ShowBytes = false;
    Fields f = DecodeAt(0x0000, {0x02, 0x01, 0x00});
    EXPECT_EQ(f.address, "L0000   ");
    EXPECT_EQ(f.operand, "LJMP    L0100");
    EXPECT_EQ(f.length, 3u);
}

TEST_F(DecoderTest, CutOffInstructionTakesTheZeroPadding) {
    // The decoder doesn't stop at the block's end: a lone 0x02 still takes three bytes, the last
    // two being DecodeAt's zeros.
    EXPECT_EQ(DecodeAt(0x0000, {0x02}).operand, "LJMP    L0000");
    EXPECT_EQ(DecodeAt(0x0000, {0x02}).address, "L0000   02 00 00 ");
    EXPECT_EQ(DecodeAt(0x0000, {0x02}).comment, ";...");
    EXPECT_EQ(DecodeAt(0x0000, {0x85}).operand, "MOV     $00,$00");
    EXPECT_EQ(DecodeAt(0x0000, {0x75, 0x81}).operand, "MOV     SP,#$00");
}

TEST_F(DecoderTest, QuentarCountsWrapAt16Bits) {
    // The jump target is cut to 16 bits in both builds: 0xFFFF + 2 = 0x10001 gives L0001. The
    // running address follows the build's count mask instead, so it wraps to 0x0001 here and stays
    // 0x10001 with the 32-bit mask below.
    UseTestBuild(QuentarLike);
    Fields f = DecodeAt(0xFFFF, {0x80, 0x00});
    EXPECT_EQ(f.operand, "SJMP    L0001");
    EXPECT_EQ(f.nextAddress, 0x0001u);
    UseTestBuild(VortaLike);
    f = DecodeAt(0xFFFF, {0x80, 0x00});
    EXPECT_EQ(f.operand, "SJMP    L0001");
    EXPECT_EQ(f.nextAddress, 0x10001u);
}

// Needs no image buffer, hence no fixture. DecodeAt builds its labels with this function, so the
// leading zero matters to the expected address fields too.
TEST(HexByteText, TwoUppercaseDigits) {
    EXPECT_EQ(HexByteText(0x00), "00");
    EXPECT_EQ(HexByteText(0x3F), "3F");
    EXPECT_EQ(HexByteText(0xA0), "A0");
    EXPECT_EQ(HexByteText(0xFF), "FF");
}

} // namespace
} // namespace mcs51::testing
