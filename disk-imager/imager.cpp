// The disk imager: asks for a drive, shows its parameters, asks for a destination file and a
// sector range, and copies those logical sectors, in order and unchanged, into the file.
#include "disk-imager/imager.h"

#include "platform/dos/dos.h"

#include <algorithm>
#include <cstring>

namespace imager {

using namespace dos;

// ---------------------------------------------------------------- texts and arithmetic

std::string DiskErrorText(uint8_t code) {
    // Callers pass the high byte of a failed read's AX. Codes are matched whole, not bit by bit,
    // so 0x07 falls to the default and is shown in decimal as 7.
    switch (code) {
    case 0x01:
        return "Bad command";
    case 0x02:
        return "Bad address mark";
    case 0x03:
        return "Write protected disk";
    case 0x04:
        return "Requested sector not found";
    case 0x08:
        return "DMA failure";
    case 0x10:
        return "Data error (bad CRC)";
    case 0x20:
        return "Controller failed";
    case 0x40:
        return "Seek operation failed";
    case 0x80:
        return "Device failed to respond (timeout)";
    default:
        return "Unknow error: " + std::to_string(code);
    }
}

// Finds the largest read that fits the buffer and consists of whole clusters. With 4 sectors of
// 512 bytes to a cluster, the result is a multiple of 4 sectors. A result of 0 means that no
// cluster fits or that the geometry is empty.
uint16_t ChunkSectorsFor(uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
    const uint32_t clusterBytes = sectorsPerCluster * bytesPerSector;
    // The test for 0 also protects both divisions below, since either factor being 0 makes the
    // product 0.
    if (clusterBytes == 0 || clusterBytes > SectorBufferBytes)
        return 0;
    // The integer division drops the part of the buffer that cannot hold a whole cluster.
    const uint32_t chunkBytes = SectorBufferBytes / clusterBytes * clusterBytes;
    return static_cast<uint16_t>(chunkBytes / bytesPerSector);
}

std::string GroupedNumber(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits still to come form whole groups of three: 1474560
        // becomes 1.474.560. The test on i keeps a number such as 512 from starting with a dot.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += '.';
        text += digits[i];
    }
    return text;
}

// Here current is the sector after the last one copied, while end is itself part of the range. For
// sectors 0 to 1439 with current at 720 this gives 719 * 100 / 1439 = 49, and at 1440 it gives
// 100.
int64_t CopyPercentage(int64_t first, int64_t current, int64_t end) {
    // A range of one sector would divide by zero; its display stays at 0.
    if (end == first)
        return 0;
    return (current - 1 - first) * 100 / (end - first);
}

namespace {

// ---------------------------------------------------------------- program state

const ImagerBuild* Build = nullptr;

// The buffers the disk calls reach by far pointer, in one DOS block of the program.
uint16_t DataBlock = 0;
FarPtr SectorBuffer;
// The 10-byte request packet, in the paragraph directly behind the sector buffer.
FarPtr DiskRequest;

// Counted from 0 for A, as the absolute read uses it; the drive data call gets this number plus 1.
uint8_t DriveIndex = 0;
char DriveLetter = 'A';
// 0xFF after GetDriveData means that the drive cannot be used.
uint8_t SectorsPerCluster = 0;
uint16_t DriveBytesPerSector = 0; // from the drive data
uint16_t Clusters = 0;
// Starts as the drive's value; the boot-sector builds replace it with the boot sector's and go on
// only if the two agree.
uint16_t BytesPerSector = 0; // in use
uint32_t VolumeSectors = 0;  // LastSector + 1, as the volume counts them
// Signed like the numbers the user enters. While it is -1, AskRange accepts no starting sector.
int32_t LastSector = -1;
uint16_t ChunkSectors = 0;

File ImageFile;
std::string ImageName;
int64_t FirstSector = 0; // `first`
int64_t EndSector = 0;   // `end`, included

// These two share the status variable with the AX of a failed read, so ReportEnd has to pick them
// out before it decodes a status.
constexpr uint16_t ShortWrite = 0xFFFF;
constexpr uint16_t Interrupted = 0xFFFE;
constexpr char CtrlC = 3;

// Used for every refusal in the dialogue. It does not return, so the checks that call it need no
// else branch.
[[noreturn]] void ExitWith(const std::string& message) {
    WriteLn(message);
    Halt(0);
}

std::string Drive() {
    return std::string("Drive ") + DriveLetter;
}

void FreeDataBlock() {
    DosFree(DataBlock);
}

// One allocation serves both the buffer and the request. The extra paragraph of 16 bytes is there
// for the 10-byte packet.
void TakeDataBlock() {
    constexpr uint16_t BufferParagraphs = SectorBufferBytes / 16;
    uint16_t largest = 0;
    if (DosAllocate(BufferParagraphs + 1, DataBlock, largest) != 0)
        RaiseRunTimeError(RtHeapOverflow, "sector buffer");
    // An exit procedure frees the block because ExitWith can end the program from many places. It
    // is registered only once the allocation has been checked.
    AddExitProc(FreeDataBlock);
    SectorBuffer = {DataBlock, 0};
    // Segments count 16-byte paragraphs, so adding the buffer's paragraphs gives the first address
    // behind it.
    DiskRequest = {static_cast<uint16_t>(DataBlock + BufferParagraphs), 0};
}

uint8_t* SectorBytes() {
    return HostPointer(SectorBuffer, SectorBufferBytes);
}

// ---------------------------------------------------------------- drive access

void GetDriveData() {
    const DriveDataAnswer answer = DriveData(static_cast<uint8_t>(DriveIndex + 1));
    SectorsPerCluster = answer.sectorsPerCluster;
    DriveBytesPerSector = answer.bytesPerSector;
    BytesPerSector = answer.bytesPerSector;
    Clusters = answer.clusters;
}

// A cluster that does not fit the buffer cannot be read a cluster at a time.
void ComputeChunkSectors() {
    ChunkSectors = ChunkSectorsFor(SectorsPerCluster, DriveBytesPerSector);
    if (ChunkSectors == 0)
        ExitWith(Drive() + " cluster size of " +
                 std::to_string(uint32_t{SectorsPerCluster} * DriveBytesPerSector) +
                 " bytes not supported (at most " + std::to_string(SectorBufferBytes) + ").");
}

// Packs the sector number in 32 bits, the count in 16 and the buffer's far pointer, offset before
// segment, each with the low byte first. Sector 0x12345 with count 8 begins 45 23 01 00 08 00.
void SetRequest(int64_t first, int64_t count) {
    uint8_t* packet = HostPointer(DiskRequest, 10);
    const uint32_t sector = static_cast<uint32_t>(first);
    const uint16_t sectors = static_cast<uint16_t>(count);
    const uint8_t bytes[10] = {static_cast<uint8_t>(sector),
                               static_cast<uint8_t>(sector >> 8),
                               static_cast<uint8_t>(sector >> 16),
                               static_cast<uint8_t>(sector >> 24),
                               static_cast<uint8_t>(sectors),
                               static_cast<uint8_t>(sectors >> 8),
                               static_cast<uint8_t>(SectorBuffer.offset),
                               static_cast<uint8_t>(SectorBuffer.offset >> 8),
                               static_cast<uint8_t>(SectorBuffer.segment),
                               static_cast<uint8_t>(SectorBuffer.segment >> 8)};
    std::memcpy(packet, bytes, sizeof bytes);
}

// The request in DiskRequest; 0, or the failed read's AX. A repeated read goes to the drive
// number with bit 7 set, and its status is the one that counts.
uint16_t AbsoluteRead() {
    uint16_t status = 0;
    for (int read = 0; read < Build->readsPerRequest; ++read) {
        // For drive C, index 2, the repeated read goes to 0x82.
        const uint8_t drive = static_cast<uint8_t>(DriveIndex | (read > 0 ? 0x80 : 0));
        const DiskCallResult result = AbsoluteDiskRead(drive, 0xFFFF, 0, DiskRequest);
        // Each pass overwrites the status, so a first read that failed is forgiven when the second
        // succeeds.
        status = result.carry ? result.ax : 0;
    }
    return status;
}

void ReportDiskError(uint8_t code) {
    WriteLn(DiskErrorText(code));
}

// Joins single bytes, so neither alignment nor the host's byte order matters: 00 02 gives 512.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool ReadBootParameters() {
    // Reads a whole cluster, though only its first sector is used. It fits because
    // ComputeChunkSectors has already refused larger clusters.
    SetRequest(0, SectorsPerCluster);
    const uint16_t status = AbsoluteRead();
    if (status != 0) {
        ReportDiskError(static_cast<uint8_t>(status >> 8));
        return false;
    }
    const uint8_t* boot = SectorBytes();
    BytesPerSector = Le16(boot + 11);
    // The 16-bit sector count at offset 19 is 0 on volumes too large for it; the 32-bit count at
    // offset 32 then applies.
    VolumeSectors = Le16(boot + 19);
    if (VolumeSectors == 0)
        VolumeSectors = Le16(boot + 32) | static_cast<uint32_t>(Le16(boot + 34)) << 16;
    // A count of 2^31 sectors or more is more than a sector number can reach.
    LastSector = static_cast<int32_t>(std::min<int64_t>(int64_t{VolumeSectors} - 1, INT32_MAX));
    return true;
}

// ---------------------------------------------------------------- the dialogue

void WriteBanner() {
    std::string middle = std::string(Build->name) + " disk imager";
    // The title gets 28 columns: 74 less a 13-letter name and 10 blanks on either side.
    const size_t width = 74 - 2 * (13 + 10);
    // Cutting the title to the width keeps the unsigned subtractions below from wrapping around. A
    // 20-character title gets 4 extra blanks on each side; an odd remainder goes to the right.
    middle.resize(std::min(middle.size(), width));
    const size_t left = (width - middle.size()) / 2;
    WriteLn("Platterscribe" + std::string(10 + left, ' ') + middle +
            std::string(10 + width - middle.size() - left, ' ') + "Platterscribe");
    WriteLn();
    WriteLn("                  Creates an image-file of a given disk.");
    WriteLn();
}

void AskDrive() {
    Write("Disk to create image for         : ");
    const std::string answer = ReadLine(255);
    // An answer such as "C:" is refused too, as is an empty one.
    if (answer.size() != 1)
        ExitWith("Incorrect name entry, use one character only.");
    const char c = answer[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        ExitWith("Incorrect name entry, use identifiers like A, B, C etc only.");
    DriveLetter = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    DriveIndex = static_cast<uint8_t>(DriveLetter - 'A');
}

void WriteParameter(const char* label, const std::string& value) {
    Write(label);
    WriteLn(value);
}

void ShowBootParameters() {
    WriteLn();
    WriteLn(Drive() + " parameters:");
    // The divisor cannot be 0 here, since ComputeChunkSectors has ended the program in that case.
    WriteParameter("  Clusters        : ", std::to_string(VolumeSectors / SectorsPerCluster));
    WriteParameter("  Sectors/cluster : ", std::to_string(SectorsPerCluster));
    WriteParameter("  Sectors         : ", std::to_string(VolumeSectors));
    WriteParameter("  Bytes/sector    : ", std::to_string(BytesPerSector));
    WriteParameter("  Size            : ",
                   GroupedNumber(uint64_t{VolumeSectors} * BytesPerSector) + " bytes");
}

void ShowDriveParameters() {
    WriteLn();
    WriteLn(Drive() + " parameters:");
    WriteParameter("  Clusters        : ", std::to_string(Clusters));
    WriteParameter("  Sectors         : ", std::to_string(VolumeSectors));
    WriteParameter("  Sectors/cluster : ", std::to_string(SectorsPerCluster));
    WriteParameter("  Bytes/sector    : ", std::to_string(BytesPerSector));
    // Widened to 64 bits before multiplying, since a volume's size in bytes can exceed 32 bits.
    WriteParameter("  Size            : ",
                   GroupedNumber(uint64_t{Clusters} * SectorsPerCluster * BytesPerSector) +
                       " bytes");
    WriteLn();
}

// Steps 3 to 5 of the boot-sector builds.
void TakeBootSectorGeometry() {
    GetDriveData();
    if (SectorsPerCluster == 0xFF)
        ExitWith(Drive() + " does not exist or is not present.");
    // Must come before ReadBootParameters, which reads a full cluster into the buffer.
    ComputeChunkSectors();
    if (!ReadBootParameters())
        ExitWith("Error retrieving disk information (retry/reset system).");
    // The copy writes the boot sector's sector size out of a buffer filled with the drive's.
    if (BytesPerSector != DriveBytesPerSector)
        ExitWith(Drive() + " boot sector incorrect (" + std::to_string(BytesPerSector) +
                 " bytes per sector, the drive has " + std::to_string(DriveBytesPerSector) + ").");
    ShowBootParameters();
}

void TakeDriveDataGeometry() {
    GetDriveData();
    if (SectorsPerCluster == 0xFF)
        ExitWith(Drive() + " does not exist or is not present.");
    VolumeSectors = uint32_t{Clusters} * SectorsPerCluster;
    // Fits a signed number: with 0xFF refused above, the product is at most 65535 * 254.
    LastSector = static_cast<int32_t>(VolumeSectors) - 1;
    ShowDriveParameters();
    // Tested after the display, so the user sees the figures that are being refused.
    if (Clusters == 0xFFFF)
        ExitWith(Drive() + " number of clusters incorrect (CD-ROM?).");
}

// A number as the conversions read it; an empty answer counts as 0.
bool AskNumber(const char* prompt, int32_t& value) {
    Write(prompt);
    std::string text = ReadLine(255);
    if (text.empty())
        text = "0";
    // StrToInt returns 0 on success; the value is meant to be used only when this is true.
    return StrToInt(text, value) == 0;
}

void AskRange() {
    Write("File to save image to            : ");
    ImageName = ReadLine(255);
    if (ImageName.empty())
        ExitWith("No destination filename specified.");
    int32_t first = 0;
    if (!AskNumber("Starting sector (0=begin)        : ", first))
        ExitWith("Invalid starting sector.");
    if (first < 0 || first > LastSector)
        ExitWith("Starting sector too small or too large.");
    FirstSector = first;
    int32_t count = 0;
    if (!AskNumber("Number of sectors to read (0=all): ", count))
        ExitWith("Invalid number of sectors to read sector.");
    // One past the last sector wanted, in 64 bits so that large answers cannot overflow. Start 100
    // and count 50 give 150, and EndSector becomes 149. A negative count makes e smaller than the
    // start and is refused below.
    const int64_t e = FirstSector + count;
    if (e < FirstSector || e > int64_t{LastSector} + 1)
        ExitWith("Ending sector too small or too large.");
    // A count of 0 means everything from the starting sector to the volume's end, not the whole
    // volume.
    EndSector = count == 0 ? LastSector : e - 1;
}

void CreateImageFile() {
    // With the check off, a failed Rewrite reaches the message below through IoResult instead of
    // ending the program. The record size of 1 makes BlockWrite count in bytes, as CopySectors
    // expects.
    IoCheckOff();
    Rewrite(ImageFile, ImageName, 1);
    if (IoResult() != 0)
        ExitWith("Error creating output file '" + ImageName + "'.");
}

void Backspaces(int n) {
    for (int i = 0; i < n; ++i)
        WriteChar('\b');
}

// The copy loop; returns its status.
uint16_t CopySectors() {
    Write("Writing to destination ...    %");
    // Puts the cursor at the three-column field before the percent sign; each update then writes
    // three characters and steps back three.
    Backspaces(4);
    uint16_t status = 0;
    int64_t current = FirstSector;
    while (current <= EndSector && status == 0) {
        int64_t n = ChunkSectors;
        // Shortens the last chunk, EndSector being included. With chunks of 64, current 1408 and
        // end 1439, 1472 exceeds 1440 and n becomes 32.
        if (current + n > EndSector + 1)
            n = EndSector - current + 1;
        SetRequest(current, n);
        status = AbsoluteRead();
        if (status == 0) {
            const uint32_t bytes = static_cast<uint32_t>(n) * BytesPerSector;
            // A count below the request means the destination did not take the whole chunk; the
            // status then ends the loop.
            if (BlockWrite(ImageFile, SectorBytes(), bytes) != bytes)
                status = ShortWrite;
        }
        current += n;
        WriteInt(CopyPercentage(FirstSector, current, EndSector), 3);
        Backspaces(3);
        // Checked once a chunk, so a read or write in progress is completed first. Any other key
        // is consumed and ignored.
        if (KeyPressed() && ReadKey() == CtrlC)
            status = Interrupted;
    }
    return status;
}

void ReportEnd(uint16_t status) {
    switch (status) {
    case 0:
        return;
    case ShortWrite:
        WriteLn();
        WriteLn("Error occured during writing destination.");
        return;
    case Interrupted:
        WriteLn();
        WriteLn("Interrupted");
        return;
    default:
        // For an AX of 0x0207 the table builds decode the high byte, "Bad address mark", while the
        // status-word build prints "Error 519".
        if (Build->readFailure == ReadFailureText::Table) {
            ReportDiskError(static_cast<uint8_t>(status >> 8));
        } else {
            Write("Error ");
            WriteInt(status);
            WriteLn();
        }
    }
}

} // namespace

// The order matters: Build is read by the banner and by each disk read, the data block must exist
// before the first request, and AskRange needs the LastSector that either geometry step sets.
void ImagerMain(const ImagerBuild& build) {
    Build = &build;
    TakeDataBlock();
    WriteBanner();
    AskDrive();
    if (build.geometry == GeometrySource::BootSector)
        TakeBootSectorGeometry();
    else
        TakeDriveDataGeometry();
    AskRange();
    // The drive-data build checks the cluster size only now, after the questions but before a file
    // is created. The boot-sector builds did so before their first read.
    if (build.geometry == GeometrySource::DriveData)
        ComputeChunkSectors();
    CreateImageFile();
    const uint16_t status = CopySectors();
    // Closed whatever the status, before the report; after an error or Ctrl-C the sectors already
    // written stay in the file.
    Close(ImageFile);
    ReportEnd(status);
}

} // namespace imager
