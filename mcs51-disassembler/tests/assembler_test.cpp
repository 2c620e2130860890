// A real program through an independent assembler (as31): assembled, listed by VORTA, the
// listing compared with the source line by line, and the listing assembled back to the
// same bytes.
#include "mcs51-disassembler/tests/run_program.h"

#include <cctype>
#include <map>
#include <regex>

namespace mcs51::testing {
namespace {

// Only code: every jump target is the start of an instruction. Numbers are written the way
// the listing writes them (two or four hex digits), so the comparison is a plain
// translation of syntax.
const char* const Source = R"(
        .equ P4, 0xE8
        .equ ADCON, 0xD8
        .org 0
start:  ljmp main
        .org 0x0003
        reti
        .org 0x000B
timer0: push ACC
        push PSW
        inc 0x30
        mov A, 0x30
        cjne A, #0x64, t0done
        mov 0x30, #0x00
        cpl P1.0
t0done: pop PSW
        pop ACC
        reti
        .org 0x0030
main:   mov SP, #0x2F
        mov TMOD, #0x01
        mov TH0, #0xFC
        mov TL0, #0x18
        setb TCON.4
        setb IE.1
        setb IE.7
        mov DPTR, #0x1234
        mov R0, #0x40
        mov R7, #0x10
clear:  mov @R0, #0x00
        inc R0
        djnz R7, clear
        mov B, ACC
        mov 0x31, 0x30
        mov P4, A
        clr ADCON.1
        setb 0x0F
        clr 0x00
        cpl 0x7F
        mov C, 0x41
        orl C, /P3.2
        anl C, ACC.7
        mov P1.5, C
        jbc 0x10, main
        jnb TCON.5, over
        jb ACC.7, over
over:   movx A, @DPTR
        movx @R1, A
        movc A, @A+DPTR
        movc A, @A+PC
        add A, #0x01
        addc A, R3
        subb A, @R1
        orl A, 0x22
        anl 0x23, A
        xrl 0x24, #0x55
        xch A, R5
        xchd A, @R0
        swap A
        rlc A
        rrc A
        da A
        mul AB
        div AB
        inc DPTR
        dec @R0
        cjne R2, #0x03, over
        cjne @R0, #0xFF, back
        cjne A, B, back
        djnz 0x32, back
back:   jz main
        jnz loop
        jc loop
        jnc loop
        acall sub
        lcall sub
loop:   sjmp loop
sub:    nop
        jmp @A+DPTR
        ret
        .org 0x07FE
edge:   ajmp far
        .org 0x0810
far:    sjmp edge
        lcall edge
        ajmp far
        .end
)";

// The cast to unsigned char keeps characters above 0x7F from reaching std::toupper as negative
// values, for which its behaviour is undefined.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    // Only spaces and tabs count as blank. An all-blank text has to return early, because substr
    // with npos as its start would throw.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Runs args[0] with the remaining arguments in a shell whose working directory is the folder, so
// file names can be relative. The result is the exit code, or -1 if the shell did not exit
// normally.
int RunTool(const std::vector<std::string>& args, const TempFolder& folder) {
    std::string command = "cd '" + folder.path() + "'";
    // Arguments are joined without quoting, so each must be a single shell word.
    for (size_t i = 0; i < args.size(); ++i)
        command += (i == 0 ? " && " : " ") + args[i];
    // The redirection applies after the cd, so the file lands in the folder. Each run overwrites
    // it, so a failure message has to read it before the next tool runs.
    command += " >.tool-output 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveAs31() {
    return std::system("command -v as31 >/dev/null 2>&1") == 0;
}

struct SourceLine {
    uint32_t address;
    std::string instruction; // in the listing's notation: "MOV SP,#$2F"
};

// The addresses of the source's instructions, from as31's own listing file.
std::vector<SourceLine> SourceInstructions(const std::string& as31Listing) {
    // Two passes are needed because the source jumps forward: "ljmp main" comes before main has an
    // address. The first pass collects labels and raw instructions, the second translates operands
    // with the complete label map.
    std::map<std::string, uint32_t> labels;
    std::vector<std::pair<uint32_t, std::string>> lines;
    // Group 1 is the address, group 2 all the code bytes, each followed by a space, and group 4
    // the source text. Rows of any other shape are skipped.
    std::regex row(R"(^([0-9A-F]{4}): (([0-9A-F]{2} )*) *(.*)$)");
    std::istringstream in(as31Listing);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, row))
            continue;
        uint32_t address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        std::string body = m[4];
        body = body.substr(0, body.find(';'));
        size_t colon = body.find(':');
        // The label is recorded before the row is filtered, so a label on a row without code bytes
        // would still get its address.
        if (colon != std::string::npos) {
            labels[Trim(body.substr(0, colon))] = address;
            body = body.substr(colon + 1);
        }
        body = Trim(body);
        // Directives start with a dot, and rows without code bytes hold no instruction; neither
        // has a counterpart to look for in the listing.
        if (!body.empty() && body[0] != '.' && !m[2].str().empty())
            lines.emplace_back(address, body);
    }
    std::vector<SourceLine> result;
    for (auto& [address, body] : lines) {
        std::string mnemonic = Upper(body.substr(0, body.find_first_of(" \t")));
        std::string operands;
        if (body.find_first_of(" \t") != std::string::npos)
            operands = Trim(body.substr(body.find_first_of(" \t")));
        std::string out;
        // Rewrites the operands piece by piece: "mov SP, #0x2F" gives SP, the comma, a dropped
        // space, "#", "$" for "0x", then 2 and F, so the result is "MOV SP,#$2F".
        for (size_t i = 0; i < operands.size();) {
            // Only the prefix is consumed here; the digits go through the branches below. A tail
            // such as FC is therefore looked up as a word, which works because the source's labels
            // are lower case and its hex digits upper case.
            if (operands.compare(i, 2, "0x") == 0) {
                out += '$';
                i += 2;
            } else if (std::isalpha(static_cast<unsigned char>(operands[i]))) {
                size_t end = i;
                while (end < operands.size() &&
                       (std::isalnum(static_cast<unsigned char>(operands[end])) ||
                        operands[end] == '_'))
                    ++end;
                std::string word = operands.substr(i, end - i);
                if (labels.count(word)) {
                    // Holds "L", four hex digits and the terminator. Row addresses have exactly
                    // four digits, so main at 0x0030 becomes "L0030" and fits.
                    char label[8];
                    std::snprintf(label, sizeof label, "L%04X", labels[word]);
                    out += label;
                } else {
                    out += Upper(word);
                }
                i = end;
            } else if (operands[i] != ' ') {
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(operands[i])));
                ++i;
            } else {
                ++i;
            }
        }
        // An instruction without operands gets no trailing space, the same form ListedInstructions
        // builds, so the two strings can be compared directly.
        result.push_back({address, operands.empty() ? mnemonic : mnemonic + " " + out});
    }
    return result;
}

// Instruction lines of a VORTA listing by address, as "MNEMONIC OPERANDS".
std::map<uint32_t, std::string> ListedInstructions(const std::string& listing) {
    std::map<uint32_t, std::string> result;
    for (const std::string& line : SplitLines(listing, "\r\n")) {
        // An instruction line has its label in column 0 and fills at least 48 columns: 24 for
        // label and bytes, 8 for the mnemonic, 16 for the operands. The length check also keeps
        // the substr calls below in range.
        if (line.size() < 48 || line[0] != 'L')
            continue;
        std::string field = line.substr(24, 24);
        std::string mnemonic = Trim(field.substr(0, 8));
        std::string operands = Trim(field.substr(8));
        // Characters 1 to 4 are the hex address after the "L". If an address were listed twice,
        // the later line would replace the earlier one.
        result[static_cast<uint32_t>(std::stoul(line.substr(1, 4), nullptr, 16))] =
            operands.empty() ? mnemonic : mnemonic + " " + operands;
    }
    return result;
}

// The listing in as31's syntax: labels with a colon, "$" numbers as 0x numbers, the
// symbols of the header replaced by their values, comments and the byte column dropped.
std::string ToAs31(const std::string& listing) {
    // Filled and used in the same pass, so a symbol's .EQU line must come before the instructions
    // that use it.
    std::map<std::string, std::string> symbols;
    std::string out;
    std::regex equ(R"(^(\S+) +\.EQU +\$([0-9A-F]{2})$)");
    for (const std::string& line : SplitLines(listing, "\r\n")) {
        std::smatch m;
        if (std::regex_match(line, m, equ)) {
            symbols[m[1]] = "0x" + m[2].str();
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        // The label is the "L" and its four digits. Jump operands such as L0030 are copied
        // unchanged below, so they still match it.
        std::string label = line[0] == 'L' ? line.substr(0, 5) + ":" : "";
        // Lines may end before the operand columns, as a short directive can, so each cut is
        // guarded by the length.
        std::string field = line.size() > 24 ? line.substr(24, 24) : "";
        std::string mnemonic = Trim(field.substr(0, std::min<size_t>(8, field.size())));
        std::string operands = field.size() > 8 ? Trim(field.substr(8)) : "";
        if (mnemonic == ".ORG") {
            // substr(1) drops the "$": "$07FE" becomes "0x07FE".
            out += "        .org 0x" + operands.substr(1) + "\n";
            continue;
        }
        if (mnemonic == ".END") {
            out += "        .end\n";
            continue;
        }
        // Numbers are copied as they stand; words that the header defines become numbers.
        std::string translated;
        for (size_t i = 0; i < operands.size();) {
            // All digits are taken here at once. Otherwise the B in "$2B" would be read as a word
            // and could be replaced by the value of a register with that name.
            if (operands[i] == '$') {
                translated += "0x";
                for (++i;
                     i < operands.size() && std::isxdigit(static_cast<unsigned char>(operands[i]));
                     ++i)
                    translated += operands[i];
            } else if (std::isalpha(static_cast<unsigned char>(operands[i]))) {
                size_t end = i;
                while (end < operands.size() &&
                       std::isalnum(static_cast<unsigned char>(operands[end])))
                    ++end;
                // A bit suffix joins the word, so "P1.5" is looked up as a whole. If the header
                // does not define that name, it goes to as31 as written.
                if (end + 1 < operands.size() && operands[end] == '.' &&
                    std::isdigit(static_cast<unsigned char>(operands[end + 1])))
                    end += 2;
                std::string word = operands.substr(i, end - i);
                translated += symbols.count(word) ? symbols[word] : word;
                i = end;
            } else {
                translated += operands[i++];
            }
        }
        out += label + "  " + mnemonic + " " + translated + "\n";
    }
    return out;
}

// A skip in SetUp keeps the test body from running, so a machine without as31 reports skipped
// tests rather than failures. Each test gets its own fixture object and with it its own folder
// member.
class AssemblerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveAs31())
            GTEST_SKIP() << "as31 is not installed (Debian package as31)";
    }
    TempFolder dir;
};

// Checks the listing in two ways: its text against the source, then its meaning by assembling it
// again. The ajmp at 0x07FE covers a page edge: the next instruction is at 0x0800, so its target
// 0x0810 lies in the following 2 KiB page.
TEST_F(AssemblerTest, ListingMatchesTheSourceAndAssemblesBackToTheSameBytes) {
    WriteWholeFile(dir / "prog.asm", Source);
    // The -l option makes as31 write prog.lst, from which the expected instructions are read
    // below.
    ASSERT_EQ(RunTool({"as31", "-l", "-Fbin", "-Oprog.bin", "prog.asm"}, dir), 0)
        << ReadWholeFile(dir / ".tool-output");
    RunResult r = RunProgram(ProgramPath("vorta"), {"prog.bin", "prog.51", "-s"}, "", dir);
    ASSERT_EQ(r.exitCode, 0);
    std::string listing = ReadWholeFile(dir / "prog.51");

    std::vector<SourceLine> source = SourceInstructions(ReadWholeFile(dir / "prog.lst"));
    // Without this lower bound, a row pattern that matched nothing would leave the loop empty and
    // the comparison would pass.
    ASSERT_GT(source.size(), 70u);
    std::map<uint32_t, std::string> listed = ListedInstructions(listing);
    // Goes from source to listing only. The binary image also contains the gaps between the .org
    // sections, which are listed as instructions with no source line.
    for (const SourceLine& line : source) {
        // The presence check comes first because operator[] would insert an empty string for a
        // missing address.
        ASSERT_TRUE(listed.count(line.address)) << std::hex << line.address;
        EXPECT_EQ(listed[line.address], line.instruction) << std::hex << line.address;
    }

    WriteWholeFile(dir / "back.asm", ToAs31(listing));
    ASSERT_EQ(RunTool({"as31", "-Fbin", "-Oback.bin", "back.asm"}, dir), 0)
        << ReadWholeFile(dir / ".tool-output");
    std::string original = ReadWholeFile(dir / "prog.bin");
    // The last section starts at 0x0810, so a larger image shows that its code was really
    // assembled.
    EXPECT_GT(original.size(), 0x0810u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary images.
    EXPECT_TRUE(ReadWholeFile(dir / "back.bin") == original) << "reassembled image differs";
}

// The same program as an Intel hex file: its records list as blocks of the same lines.
TEST_F(AssemblerTest, HexOutputListsTheSameInstructions) {
    WriteWholeFile(dir / "prog.asm", Source);
    ASSERT_EQ(RunTool({"as31", "-Fbin", "-Oprog.bin", "prog.asm"}, dir), 0);
    ASSERT_EQ(RunTool({"as31", "-Fhex", "-Oprog.hex", "prog.asm"}, dir), 0);
    RunResult r = RunProgram(ProgramPath("vorta"), {"prog.bin", "bin.51", "-s"}, "", dir);
    ASSERT_EQ(r.exitCode, 0);
    r = RunProgram(ProgramPath("vorta"), {"prog.hex", "hex.51", "-si"}, "", dir);
    ASSERT_EQ(r.exitCode, 0);
    std::string hexListing = ReadWholeFile(dir / "hex.51");
    std::map<uint32_t, std::string> fromBinary = ListedInstructions(ReadWholeFile(dir / "bin.51"));
    std::map<uint32_t, std::string> fromHex = ListedInstructions(hexListing);
    ASSERT_GT(fromHex.size(), 70u);
    // Goes through the hex listing because the binary one has extra lines for the gaps. An address
    // missing there yields an empty string and fails the comparison.
    for (auto& [address, text] : fromHex)
        EXPECT_EQ(fromBinary[address], text) << std::hex << address;
    // One block for each run of code in the source.
    std::vector<std::string> orgs;
    for (const std::string& line : SplitLines(hexListing, "\r\n"))
        if (line.find(".ORG") != std::string::npos)
            orgs.push_back(Trim(line));
    // The source has six .org lines but only five blocks: the ljmp at 0x0000 takes three bytes, so
    // the reti at 0x0003 follows without a gap and joins the first block.
    std::vector<std::string> expected = {".ORG    $0000", ".ORG    $000B", ".ORG    $0030",
                                         ".ORG    $07FE", ".ORG    $0810"};
    EXPECT_EQ(orgs, expected);
}

} // namespace
} // namespace mcs51::testing
