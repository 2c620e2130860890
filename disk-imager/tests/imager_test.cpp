// The imager's arithmetic and texts: chunk size, read-failure texts, the grouped size, the
// percentage.
#include "disk-imager/imager.h"

#include <gtest/gtest.h>

namespace imager {
namespace {

TEST(ChunkSectors, WholeClustersThatFitTheBuffer) {
    struct Case {
        uint32_t sectorsPerCluster, bytesPerSector;
        uint16_t chunk;
    };
    const Case cases[] = {
        {1, 512, 64},  {4, 512, 64}, {64, 512, 64}, {1, 2048, 16},
        {8, 4096, 8},  {3, 512, 63}, // 21 clusters of 1536 bytes
        {1, 3000, 10},               // a size that is no power of two still never passes the buffer
        {128, 512, 0},               // 65536 bytes: more than the buffer, and 0 as a 16-bit product
        {64, 1024, 0}, {0, 512, 0},  {1, 0, 0},     {255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectorsPerCluster) + " x " +
                     std::to_string(c.bytesPerSector));
        const uint16_t chunk = ChunkSectorsFor(c.sectorsPerCluster, c.bytesPerSector);
        EXPECT_EQ(chunk, c.chunk);
        EXPECT_LE(uint32_t{chunk} * c.bytesPerSector, SectorBufferBytes);
    }
}

TEST(DiskErrorText, TableAndUnknownCodes) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0x01, "Bad command"},
        {0x02, "Bad address mark"},
        {0x03, "Write protected disk"},
        {0x04, "Requested sector not found"},
        {0x08, "DMA failure"},
        {0x10, "Data error (bad CRC)"},
        {0x20, "Controller failed"},
        {0x40, "Seek operation failed"},
        {0x80, "Device failed to respond (timeout)"},
        {0x0C, "Unknow error: 12"},
        {0x00, "Unknow error: 0"},
        {0xFF, "Unknow error: 255"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(DiskErrorText(code), text) << int{code};
}

TEST(GroupedNumber, DotsBetweenGroupsOfThree) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {512, "512"},
        {1000, "1.000"},
        {65536, "65.536"},
        {1474560, "1.474.560"},
        {2147483648ull, "2.147.483.648"},
        {4294967295ull * 4096, "17.592.186.040.320"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(GroupedNumber(value), text);
}

TEST(CopyPercentage, TruncatedShareOfTheRangeDone) {
    // The diskette of 2880 sectors in chunks of 64.
    EXPECT_EQ(CopyPercentage(0, 64, 2879), 2);
    EXPECT_EQ(CopyPercentage(0, 128, 2879), 4);
    EXPECT_EQ(CopyPercentage(0, 320, 2879), 11);
    EXPECT_EQ(CopyPercentage(0, 2880, 2879), 100);
    EXPECT_EQ(CopyPercentage(2879, 2880, 2879), 0); // one sector
    EXPECT_EQ(CopyPercentage(10, 11, 11), 0);
    EXPECT_EQ(CopyPercentage(10, 12, 11), 100);
    // A range too long for a 32-bit product still gives the right share.
    EXPECT_EQ(CopyPercentage(0, 1073741824, 2147483647), 49);
}

} // namespace
} // namespace imager
