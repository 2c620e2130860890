// The disassembler's main program: banner, names and options from the command line or from
// prompts, the directory search for the input, and the listing run that reads the input and
// writes the listing through the platform.
#include "mcs51-disassembler/program.h"

#include "platform/dos/dos.h"

#include <algorithm>

namespace mcs51 {

namespace {

constexpr size_t MaxNameLength = 80;
constexpr size_t MaxOptionLength = 255;

const BuildRecord* Build = nullptr;

std::string InputName; // as found by the search: name and extension only
std::string InputPath; // the typed directory part and the found name: where it is opened
std::string OutputName;
std::string OptionText;
bool BinaryInput = true;

dos::File BinaryFile;
dos::File HexFile; // read by blocks and cut into lines by HexLines
dos::TextFile Listing;
bool ProgressShown = false; // something stands on the progress row

std::string HexWordText(uint32_t value) {
    return "$" + HexByteText(static_cast<uint8_t>(value >> 8)) +
           HexByteText(static_cast<uint8_t>(value));
}

// ---------------------------------------------------------------- screen and listing output

void WriteListingLine(std::string_view line) {
    dos::WriteTextLn(Listing, line);
}

// Instruction lines are made in the listing's own buffer, many at a time.
char* ListingLinesRoom(char*& limit) {
    return dos::TextLinesRoom(Listing, mcs51::ListingLineRoom, limit);
}
void EndListingLines(char* end, uint32_t lines) {
    dos::EndTextLines(Listing, end, lines);
}

void ShowAddressAt(int column, uint32_t address) {
    dos::GotoXY(column, dos::WhereY());
    dos::Write(HexWordText(address));
    ProgressShown = true;
}

void ShowReadingAt(uint32_t address) {
    ShowAddressAt(1, address);
}
void ShowDisassembleAt(uint32_t address) {
    ShowAddressAt(20, address);
}

// ---------------------------------------------------------------- parameters and options

std::string Cut(std::string text, size_t length) {
    if (text.size() > length)
        text.resize(length);
    return text;
}

std::string Prompt(const char* question, size_t length) {
    dos::Write(question);
    return dos::ReadLine(length);
}

void TakeParameters() {
    int count = dos::ParamCount();
    if (count >= 4)
        ReportError(3);
    if (count >= 1)
        InputName = Cut(dos::ParamStr(1), MaxNameLength);
    else
        InputName = Prompt("Input  file : ", MaxNameLength);
    if (count >= 2)
        OutputName = Cut(dos::ParamStr(2), MaxNameLength);
    else
        OutputName = Prompt("Output file : ", MaxNameLength);
    if (count == 3)
        OptionText = Cut(dos::ParamStr(3), MaxOptionLength);
    else if (count == 2)
        OptionText = Prompt("Options : ", MaxOptionLength);
    else
        OptionText = Prompt("Options     : ", MaxOptionLength);
}

const char* SearchMessage(int code) {
    switch (code) {
    case dos::DosFileNotFound:
        return "File not found";
    case dos::DosPathNotFound:
        return "Path not found";
    case dos::DosAccessDenied:
        return "Access denied";
    case dos::DosInvalidHandle:
        return "Invalid handle";
    case dos::DosNotEnoughMemory:
        return "Not enough memory";
    case dos::DosInvalidEnvironment:
        return "Invalid environment";
    case dos::DosInvalidFormat:
        return "Invalid format";
    case dos::DosNoMoreFiles:
        return "No more files";
    default:
        return nullptr;
    }
}

// The input is read where it was named, under the name the directory reports.
void FindInputFile() {
    std::string found;
    int code = dos::FindFirst(InputName, found);
    if (code != 0) {
        if (const char* message = SearchMessage(code))
            dos::WriteLn(message);
        dos::Halt(0);
    }
    InputPath = dos::DirectoryPart(InputName) + found;
    InputName = Cut(found, MaxNameLength);
}

void DeriveOutputName() {
    if (OutputName.empty())
        OutputName = InputName.substr(0, InputName.find('.')) + ".51";
}

// Creating the listing would empty the input before it is read. The files are compared,
// not the names: one file has many names, and a listing not there yet is no input.
void RefuseListingOverInput() {
    if (dos::SameFile(OutputName, InputPath)) {
        dos::WriteLn("The listing file would overwrite the input file.");
        dos::Halt(0);
    }
}

void TakeOptions() {
    if (OptionText.empty())
        return;
    if (OptionText[0] != '-' || OptionText.size() < 2)
        ReportError(2);
    for (size_t i = 1; i < OptionText.size(); ++i) {
        switch (OptionText[i]) {
        case 'a':
        case 'A':
            ShowAddresses = false;
            break;
        case 'b':
        case 'B':
            ShowBytes = false;
            break;
        case 'c':
        case 'C':
            ShowComments = false;
            break;
        case 's':
        case 'S':
            ShowProgress = false;
            break;
        case 'i':
        case 'I':
            BinaryInput = false;
            break;
        default:
            ReportError(2);
        }
    }
}

// ---------------------------------------------------------------- the image buffer

uint8_t* HeapBlocks[MaxBufferBlocks] = {};

void ReleaseImageBuffer() {
    for (uint32_t i = 0; i < MaxBufferBlocks; ++i) {
        if (HeapBlocks[i])
            dos::FreeMem(HeapBlocks[i]);
        HeapBlocks[i] = nullptr;
    }
}

// VORTA takes its blocks from the heap; they go back on every way out.
void TakeImageBuffer() {
    if (Build->StaticArea) {
        uint8_t* blocks[MaxBufferBlocks] = {Build->StaticArea};
        UseBuild(*Build, blocks);
        return;
    }
    dos::AddExitProc(ReleaseImageBuffer);
    for (uint32_t i = 0; i < Build->BufferBlockCount; ++i)
        HeapBlocks[i] = static_cast<uint8_t*>(dos::GetMem(BufferBlockSize));
    UseBuild(*Build, HeapBlocks);
}

// ---------------------------------------------------------------- reading the input

void LoadBinary() {
    static uint8_t chunk[BufferBlockSize];
    BeginBinaryInput();
    while (!dos::Eof(BinaryFile)) {
        uint32_t count = dos::BlockRead(BinaryFile, chunk, sizeof chunk);
        if (count == 0)
            break;
        TakeBinaryBytes(chunk, count);
    }
    EndBinaryInput();
}

// The hex input's lines, by the rules of a DOS text file: a line ends at LF, or at CR (an LF
// right behind it belongs to the same end), or before Ctrl-Z, which ends the file; a longer
// line keeps its first `MaxLength` characters. The file is read in blocks, not character by
// character.
class HexLines {
  public:
    static constexpr size_t MaxLength = 255;

    bool atEnd() { return !fill() || block_[pos_] == DosEndOfFile; }

    // The next line, valid until the next call.
    std::string_view next() {
        line_.clear();
        while (fill()) {
            uint32_t stop = pos_; // the run of characters that end nothing, taken at once
            while (stop < size_ && !EndsSomething(block_[stop]))
                ++stop;
            if (stop > pos_) {
                const size_t room = MaxLength - std::min(MaxLength, line_.size());
                line_.append(reinterpret_cast<const char*>(block_ + pos_),
                             std::min<size_t>(room, stop - pos_));
                pos_ = stop;
                continue;
            }
            const char c = static_cast<char>(block_[pos_]);
            if (c == DosEndOfFile) {
                end_ = true;
                break;
            }
            ++pos_;
            if (c == '\n')
                break;
            if (c == '\r') {
                if (fill() && block_[pos_] == '\n')
                    ++pos_;
                break;
            }
            if (line_.size() < MaxLength)
                line_.push_back(c);
        }
        return line_;
    }

  private:
    static constexpr uint8_t DosEndOfFile = 0x1A;

    static bool EndsSomething(uint8_t c) { return c == '\n' || c == '\r' || c == DosEndOfFile; }

    bool fill() {
        if (end_)
            return false;
        if (pos_ < size_)
            return true;
        size_ = dos::BlockRead(HexFile, block_, sizeof block_);
        pos_ = 0;
        end_ = size_ == 0;
        return !end_;
    }

    uint8_t block_[BufferBlockSize];
    uint32_t size_ = 0, pos_ = 0;
    bool end_ = false;
    std::string line_;
};

// Empty lines hold no record and are passed over; reading stops after the end record or a
// record of a type other than data.
void LoadIntelHex() {
    static HexLines lines;
    lines = HexLines{};
    BeginHexInput();
    while (!lines.atEnd() && LastRecordType == 0) {
        const std::string_view line = lines.next();
        if (line.empty())
            continue;
        if (!TakeHexRecord(line))
            ReportError(1);
    }
    EndHexInput();
}

// What has been listed stays in the file on every way out, an error in the input included.
void CloseListingAtExit() {
    if (Listing.handle >= 0) {
        dos::IoCheckOff();
        dos::CloseText(Listing);
        dos::IoResult();
    }
}

void ListingRun() {
    if (BinaryInput)
        dos::ResetReadOnly(BinaryFile, InputPath, 1);
    else
        dos::ResetReadOnly(HexFile, InputPath, 1);
    dos::RewriteText(Listing, OutputName);
    dos::AddExitProc(CloseListingAtExit);
    ListingLine = WriteListingLine;
    ListingRoom = ListingLinesRoom;
    ListingLinesEnd = EndListingLines;
    BlockAction = ListBlock;
    ShowReadingAddress = ShowReadingAt;
    ShowDisassembleAddress = ShowDisassembleAt;
    WriteListingHeader();
    if (ShowProgress)
        dos::WriteLn("Reading address    Disassemble address");
    if (BinaryInput)
        LoadBinary();
    else
        LoadIntelHex();
    WriteListingEnd();
    dos::CloseText(Listing);
    if (BinaryInput)
        dos::Close(BinaryFile);
    else
        dos::Close(HexFile);
}

} // namespace

[[noreturn]] void ReportError(int code) {
    if (ProgressShown) // the message begins a line of its own, below the progress values
        dos::WriteLn();
    switch (code) {
    case 1:
        dos::WriteLn("Incorrect header.");
        break;
    case 2:
        dos::WriteLn("Invalid option -->     -abcsi");
        dos::WriteLn("                       -a   : no address");
        dos::WriteLn("                       -b   : no bytes");
        dos::WriteLn("                       -c   : no comments");
        dos::WriteLn("                       -s   : nothing to screen");
        dos::WriteLn("                       -i   : use Intel Intellec");
        break;
    case 3:
        dos::WriteLn(std::string("Too many parameters -->  ") + Build->ProgramName +
                     " <inputfile> <outputfile> <options>");
        break;
    default:
        break;
    }
    dos::Halt(0);
}

void DisassemblerMain(const BuildRecord& build) {
    Build = &build;
    dos::WriteLn();
    dos::WriteLn("Disassembler for Intel MCS-51 series.");
    dos::WriteLn("Binary file  or  Intel Intellec file");
    dos::WriteLn("Listing with labels, code bytes and characters.");
    dos::WriteLn();
    ShowAddresses = ShowBytes = ShowComments = ShowProgress = BinaryInput = true;
    TakeParameters();
    if (InputName.empty()) {
        dos::WriteLn("No input file specified.");
        dos::Halt(0);
    }
    FindInputFile();
    DeriveOutputName();
    TakeOptions();
    RefuseListingOverInput();
    dos::WriteLn();
    dos::WriteLn("Disassembly of <" + InputName + "> to <" + OutputName + ">");
    TakeImageBuffer();
    ListingRun();
    ReleaseImageBuffer();
    dos::WriteLn();
}

} // namespace mcs51
