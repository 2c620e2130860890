// The disassembler's vocabulary: one operand template for each opcode and the names of the
// special function registers. Both tables are laid out like the opcode map, 16 entries a row.
//
// A template is pieces separated by "-": the mnemonic, then literal operand text or a
// placeholder letter that fetches operand bytes (see the opcode forms in forms.cpp):
//   a immediate byte      b bit address        c relative target   d direct address
//   e 16-bit data         f 16-bit target      g 11-bit target     h, i MOV direct,direct
// The instruction length is the opcode byte plus the bytes its placeholders fetch. Opcode
// 0xA5 is undefined on the MCS-51: "RESERVED" takes its one byte and decoding goes on with
// the next.
#include "mcs51-disassembler/mcs51.h"

namespace mcs51 {

// clang-format off
const char* const InstructionTable[256] = {
    //      x0              x1         x2            x3                x4                x5               x6                  x7                  x8                 x9                 xA                 xB                 xC                 xD                 xE                 xF
    /* 0 */ "NOP",          "AJMP-g",  "LJMP-f",     "RR-A",           "INC-A",          "INC-d",         "INC-@R0",          "INC-@R1",          "INC-R0",          "INC-R1",          "INC-R2",          "INC-R3",          "INC-R4",          "INC-R5",          "INC-R6",          "INC-R7",
    /* 1 */ "JBC-b-,-c",    "ACALL-g", "LCALL-f",    "RRC-A",          "DEC-A",          "DEC-d",         "DEC-@R0",          "DEC-@R1",          "DEC-R0",          "DEC-R1",          "DEC-R2",          "DEC-R3",          "DEC-R4",          "DEC-R5",          "DEC-R6",          "DEC-R7",
    /* 2 */ "JB-b-,-c",     "AJMP-g",  "RET",        "RL-A",           "ADD-A,#-a",      "ADD-A,-d",      "ADD-A,@R0",        "ADD-A,@R1",        "ADD-A,R0",        "ADD-A,R1",        "ADD-A,R2",        "ADD-A,R3",        "ADD-A,R4",        "ADD-A,R5",        "ADD-A,R6",        "ADD-A,R7",
    /* 3 */ "JNB-b-,-c",    "ACALL-g", "RETI",       "RLC-A",          "ADDC-A,#-a",     "ADDC-A,-d",     "ADDC-A,@R0",       "ADDC-A,@R1",       "ADDC-A,R0",       "ADDC-A,R1",       "ADDC-A,R2",       "ADDC-A,R3",       "ADDC-A,R4",       "ADDC-A,R5",       "ADDC-A,R6",       "ADDC-A,R7",
    /* 4 */ "JC-c",         "AJMP-g",  "ORL-d-,A",   "ORL-d-,#-a",     "ORL-A,#-a",      "ORL-A,-d",      "ORL-A,@R0",        "ORL-A,@R1",        "ORL-A,R0",        "ORL-A,R1",        "ORL-A,R2",        "ORL-A,R3",        "ORL-A,R4",        "ORL-A,R5",        "ORL-A,R6",        "ORL-A,R7",
    /* 5 */ "JNC-c",        "ACALL-g", "ANL-d-,A",   "ANL-d-,#-a",     "ANL-A,#-a",      "ANL-A,-d",      "ANL-A,@R0",        "ANL-A,@R1",        "ANL-A,R0",        "ANL-A,R1",        "ANL-A,R2",        "ANL-A,R3",        "ANL-A,R4",        "ANL-A,R5",        "ANL-A,R6",        "ANL-A,R7",
    /* 6 */ "JZ-c",         "AJMP-g",  "XRL-d-,A",   "XRL-d-,#-a",     "XRL-A,#-a",      "XRL-A,-d",      "XRL-A,@R0",        "XRL-A,@R1",        "XRL-A,R0",        "XRL-A,R1",        "XRL-A,R2",        "XRL-A,R3",        "XRL-A,R4",        "XRL-A,R5",        "XRL-A,R6",        "XRL-A,R7",
    /* 7 */ "JNZ-c",        "ACALL-g", "ORL-C,-b",   "JMP-@A+DPTR",    "MOV-A,#-a",      "MOV-d-,#-a",    "MOV-@R0,#-a",      "MOV-@R1,#-a",      "MOV-R0,#-a",      "MOV-R1,#-a",      "MOV-R2,#-a",      "MOV-R3,#-a",      "MOV-R4,#-a",      "MOV-R5,#-a",      "MOV-R6,#-a",      "MOV-R7,#-a",
    /* 8 */ "SJMP-c",       "AJMP-g",  "ANL-C,-b",   "MOVC-A,@A+PC",   "DIV-AB",         "MOV-h-,-i",     "MOV-d-,@R0",       "MOV-d-,@R1",       "MOV-d-,R0",       "MOV-d-,R1",       "MOV-d-,R2",       "MOV-d-,R3",       "MOV-d-,R4",       "MOV-d-,R5",       "MOV-d-,R6",       "MOV-d-,R7",
    /* 9 */ "MOV-DPTR,#-e", "ACALL-g", "MOV-b-,C",   "MOVC-A,@A+DPTR", "SUBB-A,#-a",     "SUBB-A,-d",     "SUBB-A,@R0",       "SUBB-A,@R1",       "SUBB-A,R0",       "SUBB-A,R1",       "SUBB-A,R2",       "SUBB-A,R3",       "SUBB-A,R4",       "SUBB-A,R5",       "SUBB-A,R6",       "SUBB-A,R7",
    /* A */ "ORL-C,/-b",    "AJMP-g",  "MOV-C,-b",   "INC-DPTR",       "MUL-AB",         "RESERVED",      "MOV-@R0,-d",       "MOV-@R1,-d",       "MOV-R0,-d",       "MOV-R1,-d",       "MOV-R2,-d",       "MOV-R3,-d",       "MOV-R4,-d",       "MOV-R5,-d",       "MOV-R6,-d",       "MOV-R7,-d",
    /* B */ "ANL-C,/-b",    "ACALL-g", "CPL-b",      "CPL-C",          "CJNE-A,#-a-,-c", "CJNE-A,-d-,-c", "CJNE-@R0,#-a-,-c", "CJNE-@R1,#-a-,-c", "CJNE-R0,#-a-,-c", "CJNE-R1,#-a-,-c", "CJNE-R2,#-a-,-c", "CJNE-R3,#-a-,-c", "CJNE-R4,#-a-,-c", "CJNE-R5,#-a-,-c", "CJNE-R6,#-a-,-c", "CJNE-R7,#-a-,-c",
    /* C */ "PUSH-d",       "AJMP-g",  "CLR-b",      "CLR-C",          "SWAP-A",         "XCH-A,-d",      "XCH-A,@R0",        "XCH-A,@R1",        "XCH-A,R0",        "XCH-A,R1",        "XCH-A,R2",        "XCH-A,R3",        "XCH-A,R4",        "XCH-A,R5",        "XCH-A,R6",        "XCH-A,R7",
    /* D */ "POP-d",        "ACALL-g", "SETB-b",     "SETB-C",         "DA-A",           "DJNZ-d-,-c",    "XCHD-A,@R0",       "XCHD-A,@R1",       "DJNZ-R0,-c",      "DJNZ-R1,-c",      "DJNZ-R2,-c",      "DJNZ-R3,-c",      "DJNZ-R4,-c",      "DJNZ-R5,-c",      "DJNZ-R6,-c",      "DJNZ-R7,-c",
    /* E */ "MOVX-A,@DPTR", "AJMP-g",  "MOVX-A,@R0", "MOVX-A,@R1",     "CLR-A",          "MOV-A,-d",      "MOV-A,@R0",        "MOV-A,@R1",        "MOV-A,R0",        "MOV-A,R1",        "MOV-A,R2",        "MOV-A,R3",        "MOV-A,R4",        "MOV-A,R5",        "MOV-A,R6",        "MOV-A,R7",
    /* F */ "MOVX-@DPTR,A", "ACALL-g", "MOVX-@R0,A", "MOVX-@R1,A",     "CPL-A",          "MOV-d-,A",      "MOV-@R0,A",        "MOV-@R1,A",        "MOV-R0,A",        "MOV-R1,A",        "MOV-R2,A",        "MOV-R3,A",        "MOV-R4,A",        "MOV-R5,A",        "MOV-R6,A",        "MOV-R7,A",
};

// Direct addresses 0x80 to 0xFF; an address without a register is "ILLEGAL".
const char* const SfrNames[128] = {
    //      x0         x1         x2         x3         x4         x5         x6         x7         x8         x9         xA         xB         xC         xD         xE         xF
    /* 8 */ "P0",      "SP",      "DPL",     "DPH",     "ILLEGAL", "ILLEGAL", "ILLEGAL", "PCON",    "TCON",    "TMOD",    "TL0",     "TL1",     "TH0",     "TH1",     "ILLEGAL", "ILLEGAL",
    /* 9 */ "P1",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "SCON",    "SBUF",    "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
    /* A */ "P2",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "IE",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
    /* B */ "P3",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "IP",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
    /* C */ "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "T2CON",   "ILLEGAL", "RCAP2L",  "RCAP2H",  "TL2",     "TH2",     "ILLEGAL", "ILLEGAL",
    /* D */ "PSW",     "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ADCON",   "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
    /* E */ "ACC",     "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "P4",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
    /* F */ "B",       "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "P5",      "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL", "ILLEGAL",
};
// clang-format on

} // namespace mcs51
