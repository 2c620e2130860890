// The disk imager shared by SECTDUMP, SECTDMPB and SECTDMPC: the drive access (drive data,
// boot parameters, absolute reads, read-failure texts) and the imaging run. The builds differ
// only in the constant record they hand to ImagerMain.
#pragma once

#include <cstdint>
#include <string>

namespace imager {

enum class GeometrySource {
    BootSector, // LastSector and bytes per sector from logical sector 0
    DriveData,  // from the drive-data call alone
};

enum class ReadFailureText {
    Table,      // ReportDiskError's text for the BIOS status
    StatusWord, // "Error " and the status word in decimal
};

struct ImagerBuild {
    const char* name;
    GeometrySource geometry;
    int readsPerRequest; // SECTDUMP repeats each read with bit 7 of the drive number set
    ReadFailureText readFailure;
};

constexpr uint32_t SectorBufferBytes = 32768;

// Runs the whole program for one build; called as the program's main routine.
void ImagerMain(const ImagerBuild& build);

// The helpers below are the program's own arithmetic and texts, kept apart for tests.

// The text for an 8-bit BIOS status code, without the line end.
std::string DiskErrorText(uint8_t code);
// The largest whole number of clusters that fits the sector buffer, in sectors; 0 when not
// even one cluster fits (or a parameter is 0).
uint16_t ChunkSectorsFor(uint32_t sectorsPerCluster, uint32_t bytesPerSector);
// Decimal with a '.' between groups of three digits from the right: 1474560 -> 1.474.560.
std::string GroupedNumber(uint64_t value);
// The percentage shown after a chunk: (current - 1 - first) * 100 div (end - first), 0 when
// the range is one sector.
int64_t CopyPercentage(int64_t first, int64_t current, int64_t end);

} // namespace imager
