// The field decoder, the reference the line writer is held against: one instruction from
// the image buffer as text in the three fields of a listing line, the operands taken apart
// piece by piece from the opcode forms.
#pragma once

#include "mcs51-disassembler/mcs51.h"

namespace mcs51::testing {

extern FieldText AddressField;
extern FieldText OperandField;
extern FieldText CommentField;

// Fills the three fields from the instruction at ReadIndex.
void DecodeInstruction();

// The instruction at ReadIndex as text: the operand column at `operand`, the hex pairs of
// its bytes at `bytes` (when ShowBytes) and its comment characters at `comment` (when
// ShowComments); ReadIndex and CurrentAddress move past it. Each area takes at most
// MaxDecodedText characters, of which the text fills the first ones up to the returned
// ends; the rest may hold spaces. No field limit applies here.
constexpr uint32_t MaxDecodedText = 64;
struct DecodedEnds {
    char* operand;
    char* bytes;
    char* comment;
};
DecodedEnds DecodeInto(char* operand, char* bytes, char* comment);

} // namespace mcs51::testing
