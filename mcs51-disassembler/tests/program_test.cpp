// Runs of the built VORTA and QUENTAR: parameters and prompts, the input search, options,
// the listing file to the byte and the final screen.
#include "mcs51-disassembler/tests/run_program.h"

#include <optional>

namespace mcs51::testing {
namespace {

// Screen comparisons put this in front of the text they expect, so a changed word here shows in
// the tests that compare a whole screen. The leading and trailing empty lines count as part of it.
const std::string Banner = "\n"
                           "Disassembler for Intel MCS-51 series.\n"
                           "Binary file  or  Intel Intellec file\n"
                           "Listing with labels, code bytes and characters.\n"
                           "\n";

// As wide as the address field of an instruction line, so .ORG and .END stand in the same column
// as the mnemonics.
const std::string Indent(24, ' ');

// The fixed start of every listing, built from the register map.
std::string ExpectedHeader() {
    // Sorted by address, and both loops below run in this order, so the order of the entries is
    // the order of the expected lines. An entry whose address divides by 8 also produces eight bit
    // lines.
    const std::pair<int, const char*> registers[] = {
        {0x80, "P0"},     {0x81, "SP"},   {0x82, "DPL"},  {0x83, "DPH"},   {0x87, "PCON"},
        {0x88, "TCON"},   {0x89, "TMOD"}, {0x8A, "TL0"},  {0x8B, "TL1"},   {0x8C, "TH0"},
        {0x8D, "TH1"},    {0x90, "P1"},   {0x98, "SCON"}, {0x99, "SBUF"},  {0xA0, "P2"},
        {0xA8, "IE"},     {0xB0, "P3"},   {0xB8, "IP"},   {0xC8, "T2CON"}, {0xCA, "RCAP2L"},
        {0xCB, "RCAP2H"}, {0xCC, "TL2"},  {0xCD, "TH2"},  {0xD0, "PSW"},   {0xD8, "ADCON"},
        {0xE0, "ACC"},    {0xE8, "P4"},   {0xF0, "B"},    {0xF8, "P5"},
    };
    // One symbol line: the name padded to 24 characters, the directive, and the value as two hex
    // digits. SP with 0x81 gives "SP", 22 spaces, ".EQU    $81".
    auto equ = [](std::string symbol, int value) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "$%02X", value);
        symbol.resize(24, ' ');
        return symbol + ".EQU    " + hex + "\r\n";
    };
    std::string text = "; Disassembler  Intel MCS-51\r\n"
                       ";Every line is labelled with its address: L and four hex digits.\r\n"
                       "\r\n"
                       ";Special function registers\r\n";
    for (auto [address, name] : registers)
        text += equ(name, address);
    text += "\r\n;Bit addressable registers\r\n";
    // On the 8051 a special function register is bit addressable when its address is a multiple of
    // 8, and its bit n has the address of the register plus n. TCON at 0x88 therefore gives TCON.0
    // as $88 up to TCON.7 as $8F, while SP at 0x81 gives nothing here.
    for (auto [address, name] : registers)
        if (address % 8 == 0)
            for (int bit = 0; bit < 8; ++bit)
                text += equ(std::string(name) + "." + std::to_string(bit), address + bit);
    // The header comes to 156 lines: 4 at the top, 29 registers, an empty line and a heading, 15
    // registers with 8 bits each, and the closing empty line. OptionsAsParameterAndRepeatedLetters
    // counts on that number, so a register added to the table changes its indexes too.
    return text + "\r\n";
}

// Ends each line with CR LF, the last one included; an empty string in the list becomes an empty
// line of the listing.
std::string CrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The length is given because the second byte is NUL, where a plain C string would end. The bytes
// are LJMP $0003, MOV SP,#$2F and SJMP with offset $FE, which is -2: counted from the next
// instruction at 8 it leads back to 6, so the jump targets itself.
const std::string FiveLineImage("\x02\x00\x03\x75\x81\x2F\x80\xFE", 8);

// What FiveLineImage lists as under default options. Bytes outside printable ASCII show as "." in
// the comment, so 75 81 2F becomes "u./". This constant is built from Indent at start-up and must
// stay below it, since globals of one source file are initialized in the order they are defined.
const std::string FiveLineListing = ExpectedHeader() + CrLf({
                                                           "",
                                                           Indent + ".ORG    $0000",
                                                           "L0000   02 00 03        LJMP    "
                                                           "L0003           ;...",
                                                           "L0003   75 81 2F        MOV     "
                                                           "SP,#$2F         ;u./",
                                                           "L0006   80 FE           SJMP    "
                                                           "L0006           ;..",
                                                           "",
                                                           Indent + ".END",
                                                       });

// Names as ProgramPath takes them; tests that loop over these expect the same behaviour from both
// programs, apart from what they compute per program.
const char* const Programs[] = {"vorta", "quentar"};

// Two empty answers select the defaults: the input's name with the extension .51, and a listing
// with addresses, bytes and comments. The final progress values differ because the left one is the
// address of the last byte read, 7, and the right one the start of the last instruction, 6.
TEST(ProgramRun, OneParameterAndEmptyAnswers) {
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        RunResult r = RunProgram(ProgramPath(program), {"PROG.BIN"}, "\n\n", dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.standardError, "");
        EXPECT_EQ(r.screen, Banner + "Output file :\n"
                                     "Options     :\n"
                                     "\n"
                                     "Disassembly of <PROG.BIN> to <PROG.51>\n"
                                     "Reading address    Disassemble address\n"
                                     "$0007              $0006\n");
        EXPECT_EQ(ReadWholeFile(dir / "PROG.51"), FiveLineListing);
    }
}

// All three values come from standard input, in the order input, output, options. With -s the two
// progress lines are absent from the screen, but the listing is the same as without it.
TEST(ProgramRun, PromptsForEverythingWithoutParameters) {
    TempFolder dir;
    WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
    RunResult r = RunProgram(ProgramPath("vorta"), {}, "PROG.BIN\nOUT.LST\n-s\n", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.screen, Banner + "Input  file : PROG.BIN\n"
                                 "Output file : OUT.LST\n"
                                 "Options     : -s\n"
                                 "\n"
                                 "Disassembly of <PROG.BIN> to <OUT.LST>\n");
    EXPECT_EQ(ReadWholeFile(dir / "OUT.LST"), FiveLineListing);
}

// With only the options left to ask for, the prompt is "Options :" without the padding that lines
// it up under "Output file". Capital letters work as options as well.
TEST(ProgramRun, TwoParametersAskOnlyForOptions) {
    TempFolder dir;
    WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
    RunResult r = RunProgram(ProgramPath("quentar"), {"PROG.BIN", "X.51"}, "-SBC\n", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.screen, Banner + "Options : -SBC\n"
                                 "\n"
                                 "Disassembly of <PROG.BIN> to <X.51>\n");
    // Switching off bytes and comments leaves the columns where they were: five label characters
    // and 19 spaces still make 24, and the operand field keeps its trailing spaces up to column
    // 48.
    EXPECT_EQ(ReadWholeFile(dir / "X.51"),
              ExpectedHeader() + CrLf({
                                     "",
                                     Indent + ".ORG    $0000",
                                     "L0000" + std::string(19, ' ') + "LJMP    L0003           ",
                                     "L0003" + std::string(19, ' ') + "MOV     SP,#$2F         ",
                                     "L0006" + std::string(19, ' ') + "SJMP    L0006           ",
                                     "",
                                     Indent + ".END",
                                 }));
}

// Compares just the first instruction line under each option set. A switched-off address or byte
// field turns into spaces instead of moving the rest to the left.
TEST(ProgramRun, OptionsAsParameterAndRepeatedLetters) {
    struct Case {
        const char* options;
        const char* firstLine;
    };
    // A letter switches its field off however often it appears: "-bb" gives the same as a single
    // b, not the bytes back. Order and case of the letters make no difference either, as "-ABC"
    // and "-cba" show.
    const Case cases[] = {
        {"-a", "        02 00 03        LJMP    L0003           ;..."},
        {"-ABC", "                        LJMP    L0003           "},
        {"-cba", "                        LJMP    L0003           "},
        {"-bb", "L0000                   LJMP    L0003           ;..."},
        {"-S", "L0000   02 00 03        LJMP    L0003           ;..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.BIN", "P.51", c.options}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        std::vector<std::string> lines = SplitLines(ReadWholeFile(dir / "P.51"), "\r\n");
        // 156 header lines, then seven for the image: an empty line, .ORG, three instructions, an
        // empty line and .END. Index 156 is thus the empty line, 157 the .ORG and 158 the LJMP
        // compared below.
        ASSERT_EQ(lines.size(), 156u + 7u);
        EXPECT_EQ(lines[158], c.firstLine);
    }
}

// The count of parameters is checked before any file is made, even though the first three would do
// for a run. The message carries the program's own name, and the exit code is still 0.
TEST(ProgramRun, FourParametersStopBeforeAnything) {
    const std::pair<const char*, const char*> cases[] = {
        {"vorta", "Too many parameters -->  VORTA <inputfile> <outputfile> <options>\n"},
        {"quentar", "Too many parameters -->  QUENTAR <inputfile> <outputfile> <options>\n"},
    };
    for (auto [program, message] : cases) {
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        RunResult r = RunProgram(ProgramPath(program), {"PROG.BIN", "OUT.51", "-a", "x"}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.screen, Banner + message);
        EXPECT_FALSE(std::filesystem::exists(dir / "OUT.51"));
    }
}

TEST(ProgramRun, InvalidOptions) {
    const std::string help = "Invalid option -->     -abcsi\n"
                             "                       -a   : no address\n"
                             "                       -b   : no bytes\n"
                             "                       -c   : no comments\n"
                             "                       -s   : nothing to screen\n"
                             "                       -i   : use Intel Intellec\n";
    // The six ways to be wrong: a dash with no letter, letters with no dash, a space, an unknown
    // letter, a second dash after a valid letter, and a single letter alone. One bad character
    // rejects the whole string, so the valid "a" in "-a-" does not count.
    for (const char* options : {"-", "abc", "-a b", "-x", "-a-", "a"}) {
        SCOPED_TRACE(options);
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.BIN", "OUT.51", options}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.screen, Banner + help);
        EXPECT_FALSE(std::filesystem::exists(dir / "OUT.51"));
    }
    // Typed at the prompt, the space stays part of the options.
    TempFolder dir;
    WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
    // Both file names are given, so this single answer goes to the options prompt; the screen
    // shows the answer as typed and then the help.
    RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.BIN", "OUT.51"}, "-a b\n", dir);
    EXPECT_EQ(r.screen, Banner + "Options : -a b\n" + help);
}

// The missing name is reported only after all three prompts have been answered, and ahead of the
// options: -q is not a valid letter, yet the help text does not appear.
TEST(ProgramRun, NoInputName) {
    TempFolder dir;
    RunResult r = RunProgram(ProgramPath("vorta"), {}, "\n\n-q\n", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.screen, Banner + "Input  file :\n"
                                 "Output file :\n"
                                 "Options     : -q\n"
                                 "No input file specified.\n");
}

TEST(ProgramRun, DirectorySearchMessages) {
    struct Case {
        const char* input;
        const char* message; // nullptr: found
    };
    // The message depends on how the search fails: a plain name that is not there, a wildcard
    // pattern with no match, or a folder that does not exist. SUB is created below, so its case
    // shows that an existing directory is passed over.
    const Case cases[] = {
        {"MISSING.BIN", "File not found\n"},
        {"*.HEX", "No more files\n"},
        {"NOWHERE\\PROG.BIN", "Path not found\n"},
        {"SUB", "File not found\n"}, // a directory is not a normal file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        std::filesystem::create_directories(dir / "SUB");
        // A wrong option is not looked at while the input is missing.
        RunResult r = RunProgram(ProgramPath("vorta"), {c.input, "OUT.51", "-x"}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        // The run also passes -x, which would bring up the help if options were looked at first;
        // seeing the search message alone proves the order.
        EXPECT_EQ(r.screen, Banner + c.message);
        EXPECT_FALSE(std::filesystem::exists(dir / "OUT.51"));
    }
}

// The three runs share one folder, so files of earlier runs are still there for later ones. An
// empty output parameter counts as given: no prompt appears, and the name is derived from the file
// that was found.
TEST(ProgramRun, WildcardsAndDirectories) {
    TempFolder dir;
    WriteWholeFile(dir / "CODE/PROG.BIN", FiveLineImage);
    WriteWholeFile(dir / "CODE/ZED.BIN", "\x00");
    WriteWholeFile(dir / "CODE/NOTES.TXT", "");
    // The name as the directory spells it; the listing in the current folder.
    RunResult r = RunProgram(ProgramPath("vorta"), {"code\\*.bin", "", "-s"}, "", dir);
    EXPECT_EQ(r.exitCode, 0);
    // Both PROG.BIN and ZED.BIN match the pattern, and one file, PROG.BIN, is listed. The pattern
    // was typed in lower case, but the screen and the derived name use the spelling on disk.
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <PROG.BIN> to <PROG.51>\n");
    EXPECT_EQ(ReadWholeFile(dir / "PROG.51"), FiveLineListing);
    EXPECT_FALSE(std::filesystem::exists(dir / "CODE/PROG.51"));

    // No extension is tried for a name without one: CODE holds PROG.BIN, yet asking for PROG finds
    // nothing.
    r = RunProgram(ProgramPath("vorta"), {"CODE/PROG", "", "-s"}, "", dir);
    EXPECT_EQ(r.screen, Banner + "File not found\n");

    WriteWholeFile(dir / "CODE/PLAIN", FiveLineImage);
    // "?" stands for one character. The name found has no extension to replace, so .51 is appended
    // to it.
    r = RunProgram(ProgramPath("vorta"), {"CODE\\PL?IN", "", "-s"}, "", dir);
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <PLAIN> to <PLAIN.51>\n");
    EXPECT_EQ(ReadWholeFile(dir / "PLAIN.51"), FiveLineListing);
}

// An output counts as the input when it leads to the same file by whatever spelling or link, not
// when the names are alike. The accepted cases at the end mark the other side: an equal name in
// another folder, or equal contents in a separate file, is no reason to refuse.
TEST(ProgramRun, ListingNeverOverwritesTheInput) {
    struct Case {
        const char* input;
        const char* output;
        const char* listing; // where the listing lands; nullptr: refused
    };
    // Drive D is the current folder too; HARD.BIN and SOFT.BIN are links to the input,
    // COPY.BIN holds the same bytes in a file of its own.
    const Case cases[] = {
        {"PROG.BIN", "PROG.BIN", nullptr},
        {"PROG.BIN", "prog.bin", nullptr},
        {"P*.BIN", "PROG.BIN", nullptr},
        {"CODE\\PROG.BIN", "code\\Prog.Bin", nullptr},
        {"PROG.BIN", ".\\PROG.BIN", nullptr},
        {"PROG.BIN", "C:PROG.BIN", nullptr},
        {"PROG.BIN", "c:\\Prog.bin", nullptr},
        {"PROG.BIN", "\\PROG.BIN", nullptr},
        {"PROG.BIN", "D:PROG.BIN", nullptr},
        {"PROG.BIN", "SUB\\..\\PROG.BIN", nullptr}, // SUB need not exist
        {"PROG.BIN", "..\\PROG.BIN", nullptr},      // ".." stops at the root
        {"CODE\\PROG.BIN", "CODE/./PROG.BIN", nullptr},
        {"CODE\\PROG.BIN", "D:\\CODE\\..\\CODE\\prog.BIN", nullptr},
        {"PROG.BIN", "HARD.BIN", nullptr},
        {"PROG.BIN", "soft.bin", nullptr},
        {"SOFT.BIN", "PROG.BIN", nullptr},
        {"CODE\\PROG.BIN", "HARD.BIN", nullptr},
        {"CODE\\PROG.BIN", "PROG.BIN", "PROG.BIN"}, // another file, in the current folder
        {"PROG.BIN", "COPY.BIN", "COPY.BIN"},
        {"PROG.BIN", "NEW.51", "NEW.51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        TempFolder dir;
        // Places the input where the case looks for it: in CODE when the parameter starts with
        // that folder, else in the current folder. For the case that lists to PROG.BIN from CODE,
        // no PROG.BIN exists in the current folder beforehand.
        std::string inputFile =
            std::string(c.input).find("CODE") == 0 ? "CODE/PROG.BIN" : "PROG.BIN";
        WriteWholeFile(dir / inputFile, FiveLineImage);
        WriteWholeFile(dir / "COPY.BIN", FiveLineImage);
        std::filesystem::create_hard_link(dir / inputFile, dir / "HARD.BIN");
        // A relative link target is resolved from the folder that holds the link, so inputFile is
        // passed without the temporary folder's path and works for "CODE/PROG.BIN" too.
        std::filesystem::create_symlink(inputFile, dir / "SOFT.BIN");
        RunResult r = RunProgram(ProgramPath("vorta"), {c.input, c.output, "-s"}, "", dir,
                                 {{"PCSIM_DRIVE_D", dir.path()}});
        EXPECT_EQ(r.exitCode, 0);
        // Checked for refused and accepted outputs alike: whatever the outcome, the input must
        // still hold its eight bytes.
        EXPECT_EQ(ReadWholeFile(dir / inputFile), FiveLineImage);
        if (c.listing) {
            EXPECT_EQ(ReadWholeFile(dir / c.listing), FiveLineListing);
        } else {
            EXPECT_EQ(r.screen, Banner + "The listing file would overwrite the input file.\n");
            // The contents alone would not show a link that had been replaced by an ordinary file,
            // so the kind of SOFT.BIN is checked as well.
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "SOFT.BIN"));
        }
    }
}

// A stream that never ends a line answers every prompt once 65536 bytes have come without a
// line end: that line ends there, and every later answer is empty. NUL bytes are dropped.
TEST(ProgramRun, StandardInputThatNeverEndsALine) {
    // File names are cut to 80 characters, so this is what remains of an endless run of A. The
    // expected screens split it at the 80th column: the prompt "Input  file : " takes 14, which
    // leaves 66 on the first row and 14 on the next.
    const std::string cutName(80, 'A');
    const std::string listed = "\nDisassembly of <PROG.BIN> to <PROG.51>\n"
                               "Reading address    Disassemble address\n"
                               "$0007              $0006\n";
    // One run per entry, with input either from a device or from a pipe. A null device selects the
    // pipe, and only then do head and endless have an effect.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* device; // standard input from this device, else from a pipe:
        std::string head;   // these bytes first,
        bool endless;       // then 'A' for as long as the program reads
        std::string screen;
        const char* listing; // the file that holds the listing, nullptr: none made
    };
    // /dev/zero delivers nothing but NULs, so its answers come out empty. In the case with 70000
    // NULs the limit is passed before the line end, so the "-x" behind it must not reach the
    // options prompt; it would show there and bring up the help. The last case gives its length,
    // 17, because the literal has NULs inside.
    const Case cases[] = {
        {"/dev/zero, no parameters",
         {},
         "/dev/zero",
         "",
         false,
         "Input  file :\nOutput file :\nOptions     :\nNo input file specified.\n",
         nullptr},
        {"/dev/zero, input named",
         {"PROG.BIN"},
         "/dev/zero",
         "",
         false,
         "Output file :\nOptions     :\n" + listed,
         "PROG.51"},
        {"endless A, no parameters",
         {},
         nullptr,
         "",
         true,
         "Input  file : " + cutName.substr(0, 66) + "\n" + cutName.substr(66) +
             "\nOutput file :\nOptions     :\nFile not found\n",
         nullptr},
        {"endless A after a line",
         {},
         nullptr,
         "PROG.BIN\n",
         true,
         "Input  file : PROG.BIN\nOutput file : " + cutName.substr(0, 66) + "\n" +
             cutName.substr(66) + "\nOptions     :\n\nDisassembly of <PROG.BIN> to <" +
             cutName.substr(0, 50) + "\n" + cutName.substr(50) +
             ">\nReading address    Disassemble address\n$0007              $0006\n",
         cutName.c_str()},
        // What follows the cut line is not read as the next answer.
        {"a name, NUL bytes, then an option",
         {},
         nullptr,
         "PROG.BIN" + std::string(70000, '\0') + "\n-x\n",
         false,
         "Input  file : PROG.BIN\nOutput file :\nOptions     :\n" + listed,
         "PROG.51"},
        {"NUL bytes in a name",
         {},
         nullptr,
         std::string("PR\0OG.B\0IN\n\0\n-\0s\n", 17),
         false,
         "Input  file : PROG.BIN\nOutput file :\nOptions     : -s\n\n"
         "Disassembly of <PROG.BIN> to <PROG.51>\n",
         "PROG.51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder dir;
        WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
        // Declared outside the branch so that the pipe lives until the run is over; an object
        // local to the else block would be destroyed before RunWithInput gets its descriptor.
        std::optional<PipedInput> pipe;
        int input = -1;
        if (c.device) {
            input = open(c.device, O_RDONLY);
        } else {
            pipe.emplace(c.head, c.endless);
            input = pipe->fd();
        }
        ASSERT_GE(input, 0);
        BoundedRunResult r = RunWithInput(ProgramPath("vorta"), c.args, input, dir);
        // Only the device was opened here. The pipe's descriptor comes from the PipedInput object
        // and is left to it.
        if (c.device)
            close(input);
        // Stops the test here when the run was killed, since exit code and screen say nothing
        // useful about a program that did not end by itself.
        ASSERT_TRUE(r.finished) << "still reading its answers; killed";
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.standardError, "");
        EXPECT_EQ(r.screen, Banner + c.screen);
        if (c.listing)
            EXPECT_EQ(ReadWholeFile(dir / c.listing), FiveLineListing);
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "PROG.51"));
    }
}

// The 90-character name must give a file of exactly 80, so both 80 and 81 are looked for. The
// options answer of 302 characters remains valid wherever it is cut after the "-s", because it
// only repeats the letter a.
TEST(ProgramRun, LongAnswersAreCut) {
    TempFolder dir;
    WriteWholeFile(dir / "PROG.BIN", FiveLineImage);
    std::string longName = std::string(90, 'N');
    RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.BIN"},
                             longName + "\n" + "-s" + std::string(300, 'a') + "\n", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / std::string(80, 'N')));
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(81, 'N')));
}

TEST(ProgramRun, IntelHexInput) {
    TempFolder dir;
    // The first record holds eight bytes for $0000, the second three for $0100. The check bytes
    // play no part in the result: the first record adds up to $2B0, for which the matching byte
    // would be $50, and it lists with 5A all the same.
    WriteWholeFile(dir / "PROG.HEX", ":0800000002000375812F80FE5A\r\n"
                                     ":03010000E4F5A0C3\r\n"
                                     ":00000001FF\r\n");
    RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.HEX", "", "-i"}, "", dir);
    EXPECT_EQ(r.exitCode, 0);
    // The reading value stays at $0007, the last byte of the first block, while the other column
    // goes on to $0101, where the last instruction of the second block starts.
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <PROG.HEX> to <PROG.51>\n"
                                 "Reading address    Disassemble address\n"
                                 "$0007              $0101\n");
    // The gap between $0007 and $0100 closes the first block, and the second gets its own empty
    // line and .ORG. Records that follow on from each other would share one.
    EXPECT_EQ(ReadWholeFile(dir / "PROG.51"),
              ExpectedHeader() + CrLf({
                                     "",
                                     Indent + ".ORG    $0000",
                                     "L0000   02 00 03        LJMP    L0003           ;...",
                                     "L0003   75 81 2F        MOV     SP,#$2F         ;u./",
                                     "L0006   80 FE           SJMP    L0006           ;..",
                                     "",
                                     Indent + ".ORG    $0100",
                                     "L0100   E4              CLR     A               ;.",
                                     "L0101   F5 A0           MOV     P2,A            ;..",
                                     "",
                                     Indent + ".END",
                                 }));
}

// Empty lines are skipped wherever they stand. The two one-byte records for $0000 and $0001 join
// into a single block, and the end of the file closes the listing with .END just as an end record
// would.
TEST(ProgramRun, HexFileEndingWithoutEndRecordAndWithBlankLines) {
    TempFolder dir;
    WriteWholeFile(dir / "PROG.HEX", "\n:0100000000\n\n:0100010000\n\n");
    RunResult r = RunProgram(ProgramPath("quentar"), {"PROG.HEX", "", "-si"}, "", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadWholeFile(dir / "PROG.51"),
              ExpectedHeader() + CrLf({
                                     "",
                                     Indent + ".ORG    $0000",
                                     "L0000   00              NOP                     ;.",
                                     "L0001   00              NOP                     ;.",
                                     "",
                                     Indent + ".END",
                                 }));
}

TEST(ProgramRun, IncorrectHeaderKeepsWhatWasListed) {
    TempFolder dir;
    // The record for $0010 leaves a gap, which causes the block at $0000 to be listed. Its own
    // byte is still waiting when GARBAGE ends the run, so it appears nowhere in the listing, and
    // neither does .END.
    WriteWholeFile(dir / "PROG.HEX", ":0100000000\n:0100100000\nGARBAGE\n:00000001FF\n");
    RunResult r = RunProgram(ProgramPath("vorta"), {"PROG.HEX", "", "-i"}, "", dir);
    EXPECT_EQ(r.exitCode, 0);
    // The message starts a line of its own below the progress values.
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <PROG.HEX> to <PROG.51>\n"
                                 "Reading address    Disassemble address\n"
                                 "$0000              $0000\n"
                                 "Incorrect header.\n");
    EXPECT_EQ(ReadWholeFile(dir / "PROG.51"),
              ExpectedHeader() + CrLf({
                                     "",
                                     Indent + ".ORG    $0000",
                                     "L0000   00              NOP                     ;.",
                                 }));
    // A first line without ":" leaves the header alone in the listing.
    WriteWholeFile(dir / "BAD.HEX", "0100000000\n");
    r = RunProgram(ProgramPath("vorta"), {"BAD.HEX", "", "-i"}, "", dir);
    // Nothing was listed before the error, so there is no line of progress values and the message
    // follows the heading directly.
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <BAD.HEX> to <BAD.51>\n"
                                 "Reading address    Disassemble address\n"
                                 "Incorrect header.\n");
    EXPECT_EQ(ReadWholeFile(dir / "BAD.51"), ExpectedHeader());
}

// The hex input is a DOS text file: a line ends at LF, CR or CR LF; Ctrl-Z ends the file,
// within a line too; a longer line keeps its first 255 characters. Each variant lists as the
// same records written one a line with CR LF. The input is read in blocks of 32 KiB: blank
// lines in front move a record across a block's end.
TEST(ProgramRun, HexInputLinesFollowTheTextFileRules) {
    TempFolder dir;
    // Both data records stop after their last data byte, with no check byte. They lie apart, at
    // $0000 and $0010, so each makes a block of its own and a lost record is missed in the
    // comparison.
    const std::string a = ":0300000074A5F5", b = ":0200100080FE", end = ":00000001FF";
    // 127 data bytes need 263 characters: the 255 kept end inside byte 124 (positions
    // 254-255), the rest count as missing characters.
    std::string longRecord = ":7F002000";
    for (int i = 0; i < 127; ++i)
        longRecord += "A5";
    longRecord += "00";
    // The 255 characters kept are nine of the record's start and 246 data digits, which is 123
    // bytes out of the 127 that the record announces.
    const std::string cut = longRecord.substr(0, 255);
    // Empty lines add no records, so they shift what follows to a chosen file offset without
    // changing the listing.
    auto blanks = [](size_t n) { return std::string(n, '\n'); };
    // The last three variants aim at block ends. With 32763 blanks, five characters of the first
    // record lie before offset 32768 and the rest after it. With 32767, the CR is the last byte of
    // one block and its LF the first of the next, and the pair must still end one line. With
    // 65336, the long record crosses offset 65536 before it reaches its 255th character.
    const std::pair<std::string, std::string> cases[] = {
        // variant, the same as plain lines
        {a + "\n" + b + "\n" + end + "\n", a + "\r\n" + b + "\r\n" + end + "\r\n"},
        {a + "\r" + b + "\r" + end, a + "\r\n" + b + "\r\n" + end + "\r\n"},
        {a + "\r\n" + b + "\x1A" + end + "\r\n", a + "\r\n" + b + "\r\n"},
        {a + "\x1A\r\n" + b + "\r\n", a + "\r\n"},
        {a + "\n" + longRecord + "\n" + end, a + "\r\n" + cut + "\r\n" + end + "\r\n"},
        {blanks(32768 - 5) + a + "\r\n" + b + "\r\n", a + "\r\n" + b + "\r\n"},
        {blanks(32768 - 1) + "\r\n" + a + "\r" + b, a + "\r\n" + b + "\r\n"},
        {blanks(65536 - 200) + longRecord + "\r\n" + end, cut + "\r\n" + end + "\r\n"},
    };
    for (const auto& [variant, plain] : cases) {
        // Labels the case by its first record, since some variants open with tens of thousands of
        // empty lines.
        SCOPED_TRACE(variant.substr(variant.find(':'), 40));
        WriteWholeFile(dir / "VARIANT.HEX", variant);
        WriteWholeFile(dir / "PLAIN.HEX", plain);
        ASSERT_EQ(
            RunProgram(ProgramPath("vorta"), {"VARIANT.HEX", "V.51", "-si"}, "", dir).exitCode, 0);
        ASSERT_EQ(RunProgram(ProgramPath("vorta"), {"PLAIN.HEX", "P.51", "-si"}, "", dir).exitCode,
                  0);
        const std::string listing = ReadWholeFile(dir / "V.51");
        // Two listings without a single block would be equal as well, so at least one .ORG is
        // required before the comparison means anything.
        EXPECT_NE(listing.find(".ORG"), std::string::npos);
        EXPECT_EQ(listing, ReadWholeFile(dir / "P.51"));
    }
}

TEST(ProgramRun, EmptyInputs) {
    TempFolder dir;
    WriteWholeFile(dir / "EMPTY.BIN", "");
    WriteWholeFile(dir / "EMPTY.HEX", "");
    WriteWholeFile(dir / "END.HEX", ":00ABCD01FF\n");
    // An empty binary file still opens a block at $0000, while an empty hex file opens none. An
    // end record alone does open one, at the address it carries, here $ABCD.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"EMPTY.BIN", "", CrLf({"", Indent + ".ORG    $0000", "", Indent + ".END"})},
        {"EMPTY.HEX", "-i", CrLf({"", Indent + ".END"})},
        {"END.HEX", "-i", CrLf({"", Indent + ".ORG    $ABCD", "", Indent + ".END"})},
    };
    for (const auto& [input, options, listing] : cases) {
        SCOPED_TRACE(input);
        RunResult r = RunProgram(ProgramPath("vorta"), {input, "OUT.51", options}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadWholeFile(dir / "OUT.51"), ExpectedHeader() + listing);
    }
}

// Sums the bytes that instruction lines show, and the .ORG addresses.
struct ListingCount {
    uint64_t bytes = 0;
    std::vector<std::string> orgs;
    bool ended = false;
};

// Works only on listings that show both addresses and bytes: an instruction line is known by its
// "L", and its bytes are counted from the column of hex pairs. No symbol in the header starts with
// L, so register lines are not counted.
ListingCount CountListing(const std::string& text) {
    ListingCount c;
    for (const std::string& line : SplitLines(text, "\r\n")) {
        // A search back from position 0 can match only at the start of the line. The address
        // follows 24 spaces and the eight characters of ".ORG    ", hence the 32 below. Three
        // pairs, "02 00 03", end at index 7 of their column and give (7 + 2) / 3 = 3; one pair
        // ends at index 1 and gives 1.
        if (line.rfind(Indent + ".ORG", 0) == 0)
            c.orgs.push_back(line.substr(32));
        else if (line == Indent + ".END")
            c.ended = true;
        else if (line.size() > 24 && line[0] == 'L')
            c.bytes += (line.substr(8, 16).find_last_not_of(' ') + 2) / 3;
    }
    return c;
}

// Covers the refilling of the buffer: no byte may be lost or listed twice where one block ends and
// the next begins, and each new block must start at the address that follows the last one.
TEST(ProgramRun, ImagesLargerThanTheBufferAreListedWhole) {
    TempFolder dir;
    // NOPs: every byte is one instruction, so the listed bytes add up to the image exactly.
    std::string nops(1 << 20, '\0');
    WriteWholeFile(dir / "NOPS.BIN", nops);
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        RunResult r = RunProgram(ProgramPath(program), {"NOPS.BIN", "NOPS.51", "-s"}, "", dir);
        EXPECT_EQ(r.exitCode, 0);
        ListingCount c = CountListing(ReadWholeFile(dir / "NOPS.51"));
        EXPECT_TRUE(c.ended);
        EXPECT_EQ(c.bytes, nops.size());
        // Three bytes less than the buffer: 3 * 32768 - 3 for VORTA and 32768 - 3 for QUENTAR. The
        // 1048576 bytes of the image then take 11 and 33 blocks, rounded up.
        uint32_t capacity = std::string(program) == "vorta" ? 98301 : 32765;
        ASSERT_EQ(c.orgs.size(), (nops.size() + capacity - 1) / capacity);
        for (size_t i = 0; i < c.orgs.size(); ++i) {
            // Listing addresses have 16 bits and start over after $FFFF. VORTA's second block
            // begins at 98301, which is $17FFD, and is shown as $7FFD.
            char expected[8];
            std::snprintf(expected, sizeof expected, "$%04X",
                          static_cast<unsigned>((i * capacity) & 0xFFFF));
            EXPECT_EQ(c.orgs[i], expected);
        }
    }
}

// The last address is not on a step of 256, so both columns can end on it only if the final value
// is shown after the listing as well as during it. With NOPs the last byte is also the last
// instruction, which makes the two values equal.
TEST(ProgramRun, ProgressOfALargeImageEndsOnItsLastAddresses) {
    TempFolder dir;
    WriteWholeFile(dir / "BIG.BIN", std::string(70000, '\0'));
    RunResult r = RunProgram(ProgramPath("vorta"), {"BIG.BIN", "", ""}, "", dir);
    EXPECT_EQ(r.exitCode, 0);
    // 70000 bytes: the last one at 69999 = $1116F, listed as one block.
    EXPECT_EQ(r.screen, Banner + "\nDisassembly of <BIG.BIN> to <BIG.51>\n"
                                 "Reading address    Disassemble address\n"
                                 "$116F              $116F\n");
}

} // namespace
} // namespace mcs51::testing
