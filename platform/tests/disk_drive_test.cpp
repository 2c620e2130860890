// The disk drive on real FAT volumes and on bad images: what the drive-data call answers,
// and what absolute reads transfer and report.
#include "platform/devices/disk_drive.h"
#include "platform/host/disk_images.h"
#include "platform/tests/scratch.h"
#include "tests/programs/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

using toolkit_test::FatLayout;
using toolkit_test::RandomBytes;
using toolkit_test::ReadFile;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

// A failed opening is recorded with its reason but does not stop the test, so callers still have
// to check for null before using the drive. Images that are meant to be refused go to
// OpenDiskDrive directly instead.
std::unique_ptr<DiskDrive> OpenDisk(const std::string& path, bool cdrom = false,
                                    std::vector<SectorRange> bad = {}) {
    std::string error;
    auto disk = OpenDiskDrive({path, cdrom, std::move(bad)}, error);
    EXPECT_TRUE(disk) << error;
    return disk;
}

// A boot sector with these BIOS parameters and nothing else.
struct Bpb {
    // The defaults describe a sound diskette of 2880 sectors of 512 bytes, 1474560 bytes in all,
    // so a test has to change just the field it is about.
    uint16_t bytesPerSector = 512;
    uint8_t sectorsPerCluster = 1;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t rootEntries = 224;
    // The 16-bit sector count. A volume that does not use it has 0 here and its count in total32,
    // as the row with 200000 sectors below does.
    uint16_t total16 = 2880;
    uint16_t fatSize16 = 9;
    uint32_t total32 = 0;
    uint32_t fatSize32 = 0;
};

// Stores the low 16 bits of v, low byte first, and drops the rest. A 32-bit field therefore takes
// two calls, the second with v >> 16 two bytes further on.
void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Lays the fields out at the offsets of a FAT boot sector, leaving all other bytes zero.
std::string BootSector(const Bpb& b) {
    std::string s(512, '\0');
    s[0] = '\xEB';
    Put16(s, 11, b.bytesPerSector);
    s[13] = static_cast<char>(b.sectorsPerCluster);
    Put16(s, 14, b.reserved);
    s[16] = static_cast<char>(b.fats);
    Put16(s, 17, b.rootEntries);
    Put16(s, 19, b.total16);
    s[21] = '\xF0';
    Put16(s, 22, b.fatSize16);
    Put16(s, 32, b.total32);
    Put16(s, 34, b.total32 >> 16);
    Put16(s, 36, b.fatSize32);
    Put16(s, 38, b.fatSize32 >> 16);
    // Low byte first, this puts 0x55 at 510 and 0xAA at 511, the signature that ends a boot
    // sector.
    Put16(s, 510, 0xAA55);
    return s;
}

// ---------------------------------------------------------------- drive data

struct VolumeCase {
    const char* name;
    uint64_t bytes;
    // Passed to the volume maker as they stand; -F picks the FAT width and -s the sectors per
    // cluster, where the tool's own choice will not do.
    const char* options;
    DiskDrive::Medium medium;
    int doublings; // how often the FAT32 answer doubles the cluster; -1: capped at 32 KiB
};

// Compares the drive's answer with the layout read independently from the same image, so the
// expected numbers come from the volume and not from a table.
TEST(DiskDrive, DriveDataOfRealVolumesAsDosAnswers) {
    if (!toolkit_test::HaveFatTools())
        GTEST_SKIP() << toolkit_test::FatToolsMissing;
    const VolumeCase cases[] = {
        {"diskette", 1474560, "-F 12 -f 2 -r 224 -s 1", DiskDrive::Medium::Fat12, 0},
        {"fat16", 64u << 20, "-F 16", DiskDrive::Medium::Fat16, 0},
        {"fat16 64 KiB clusters", 300u << 20, "-F 16 -s 128", DiskDrive::Medium::Fat16, 0},
        {"fat32 512 MiB", 512u << 20, "-F 32", DiskDrive::Medium::Fat32, 1},
        {"fat32 1 GiB", 1ull << 30, "-F 32 -s 1", DiskDrive::Medium::Fat32, 5},
        {"fat32 3 GiB", 3ull << 30, "-F 32", DiskDrive::Medium::Fat32, -1},
        {"fat32 64 GiB", 64ull << 30, "-F 32 -s 64", DiskDrive::Medium::Fat32, -1},
    };
    TempFolder scratch;
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = scratch / "volume.img";
        std::string log;
        ASSERT_TRUE(toolkit_test::MakeFatVolume(image, c.bytes, c.options, {}, log)) << log;
        FatLayout layout;
        ASSERT_TRUE(toolkit_test::ReadFatLayout(image, layout, log)) << log;
        auto disk = OpenDisk(image);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->medium(), c.medium) << disk->dump();
        EXPECT_EQ(disk->totalSectors(), layout.totalSectors);
        const DiskDrive::DriveData data = disk->driveData();
        EXPECT_EQ(data.bytesPerSector, layout.bytesPerSector);
        if (c.doublings >= 0) {
            // Doubling the cluster halves the count, rounded down, so the product stays close to
            // the real size. For the 1 GiB volume with one sector per cluster, five doublings give
            // 1 << 5 = 32 sectors and a 32nd of the clusters.
            EXPECT_EQ(data.sectorsPerCluster, layout.sectorsPerCluster() << c.doublings);
            EXPECT_EQ(data.clusters, layout.dataClusters >> c.doublings);
        } else {
            // At the cap the answer no longer depends on the volume: 65525 clusters of 32768 bytes
            // are 2147123200 bytes, just under 2 GiB, for the 3 GiB and the 64 GiB volume alike.
            EXPECT_EQ(data.sectorsPerCluster * data.bytesPerSector, 32768);
            EXPECT_EQ(data.clusters, 65525);
        }
        // Data clusters stop short of the volume's sectors; FAT32 answers stay below 2 GiB.
        EXPECT_LT(uint64_t{data.clusters} * data.sectorsPerCluster, disk->totalSectors());
        EXPECT_LE(uint64_t{data.clusters} * data.sectorsPerCluster * data.bytesPerSector,
                  65525ull * 32768);
    }
}

TEST(DiskDrive, CdRomAnswersWith2048ByteSectors) {
    TempFolder scratch;
    WriteFile(scratch / "cd.iso", RandomBytes(10 * 2048 + 100, 7)); // a partial last sector
    auto disk = OpenDisk(scratch / "cd.iso", true);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->medium(), DiskDrive::Medium::CdRom);
    const DiskDrive::DriveData data = disk->driveData();
    EXPECT_EQ(data.sectorsPerCluster, 1);
    EXPECT_EQ(data.bytesPerSector, 2048);
    // A fixed answer and not the size of the disc, which holds ten sectors here.
    EXPECT_EQ(data.clusters, 0xFFFF);
    // 20580 bytes are ten whole sectors and 100 bytes over; the remainder is not counted.
    EXPECT_EQ(disk->totalSectors(), 10u);
    std::string buffer(2048, '\0');
    // Sector 9 is the last whole one. Sector 10 has 100 bytes in the file but lies past the end
    // for the drive.
    EXPECT_EQ(disk->read(9, 1, reinterpret_cast<uint8_t*>(buffer.data())), 0);
    EXPECT_EQ(buffer, ReadFile(scratch / "cd.iso").substr(9 * 2048, 2048));
    EXPECT_EQ(disk->read(10, 1, reinterpret_cast<uint8_t*>(buffer.data())), DiskSectorNotFound);
}

// Images DOS could not take as a volume: no crash, no division, the answer of a drive
// without a usable disk, and reads that say why.
TEST(DiskDrive, BadBootSectorsAnswerAsNoUsableDisk) {
    // Starts from the valid diskette and spoils one thing, so the row fails for that reason and
    // not for another. The parameter is auto because each row passes a lambda of its own type.
    auto with = [](auto change) {
        Bpb b;
        change(b);
        return BootSector(b);
    };
    struct Case {
        const char* name;
        std::string image;
        bool cdrom;
        // Not ready when the image has no whole sector, as with 2047 bytes for a CD-ROM; unknown
        // media when there is data but no volume DOS could use.
        uint16_t readStatus;
    };
    // The FAT row fails on its sum: two FATs of 2000 sectors need 4000, and the volume has 2880.
    const Case cases[] = {
        {"empty image", "", false, DiskNotReady},
        {"empty CD-ROM", std::string(2047, 'x'), true, DiskNotReady},
        {"shorter than a boot sector", std::string(300, '\x01'), false, DiskUnknownMedia},
        {"zero bytes per sector", with([](Bpb& b) { b.bytesPerSector = 0; }), false,
         DiskUnknownMedia},
        {"513 bytes per sector", with([](Bpb& b) { b.bytesPerSector = 513; }), false,
         DiskUnknownMedia},
        {"zero sectors per cluster", with([](Bpb& b) { b.sectorsPerCluster = 0; }), false,
         DiskUnknownMedia},
        {"3 sectors per cluster", with([](Bpb& b) { b.sectorsPerCluster = 3; }), false,
         DiskUnknownMedia},
        {"no reserved sector", with([](Bpb& b) { b.reserved = 0; }), false, DiskUnknownMedia},
        {"no FAT", with([](Bpb& b) { b.fats = 0; }), false, DiskUnknownMedia},
        {"zero sectors", with([](Bpb& b) { b.total16 = 0; }), false, DiskUnknownMedia},
        {"FATs larger than the volume", with([](Bpb& b) { b.fatSize16 = 2000; }), false,
         DiskUnknownMedia},
        {"too many clusters for FAT16", with([](Bpb& b) {
             // With the 16-bit count at 0 the 32-bit one holds. After 1 reserved sector, 512 of
             // FATs and 14 of root directory, 199473 clusters of one sector remain, while a FAT of
             // 256 sectors has room for 65536 entries of 16 bits.
             b.total16 = 0;
             b.total32 = 200000;
             b.fatSize16 = 256;
         }),
         false, DiskUnknownMedia},
        {"all 0xFF", std::string(4096, '\xFF'), false, DiskUnknownMedia},
    };
    TempFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(scratch / "bad.img", c.image);
        auto disk = OpenDisk(scratch / "bad.img", c.cdrom);
        // A bad volume is no reason to refuse the opening: the drive exists, and its calls report
        // the trouble.
        ASSERT_TRUE(disk);
        const DiskDrive::DriveData data = disk->driveData();
        // 0xFF sectors per cluster is how the answer says that there is no usable disk; the other
        // two numbers are then 0.
        EXPECT_EQ(data.sectorsPerCluster, 0xFF) << disk->dump();
        EXPECT_EQ(data.bytesPerSector, 0);
        EXPECT_EQ(data.clusters, 0);
        uint8_t canary[512];
        // The pattern shows whether a refused read touched the caller's buffer.
        std::memset(canary, 0x5A, sizeof canary);
        EXPECT_EQ(disk->read(0, 1, canary), c.readStatus);
        EXPECT_EQ(canary[0], 0x5A);
    }
}

// Random boot sectors: whatever the drive takes must be a geometry that adds up.
TEST(DiskDrive, RandomBootSectorsNeverGiveAnImpossibleGeometry) {
    TempFolder scratch;
    int taken = 0;
    // The seed alone decides the bytes, so a failing image can be made again from its number.
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        std::string boot = RandomBytes(512, seed);
        if (seed % 2) { // half of them with sane sizes, so that the later checks are reached
            // Sector sizes run through 512, 1024, 2048 and 4096 and clusters through 1 to 128
            // sectors. Seed 11, for example, gives 11 / 2 % 4 = 1, so 1024 bytes, and 11 / 8 % 8 =
            // 1, so 2 sectors.
            Put16(boot, 11, 512u << (seed / 2 % 4));
            boot[13] = static_cast<char>(1u << (seed / 8 % 8));
        }
        WriteFile(scratch / "random.img", boot);
        auto disk = OpenDisk(scratch / "random.img");
        ASSERT_TRUE(disk);
        const DiskDrive::DriveData data = disk->driveData();
        // The drive refused this image, which is a correct outcome; the checks below are for the
        // ones it took.
        if (data.sectorsPerCluster == 0xFF)
            continue;
        ++taken;
        SCOPED_TRACE(disk->dump());
        EXPECT_GE(data.bytesPerSector, 512);
        EXPECT_LE(data.bytesPerSector, 4096);
        EXPECT_GE(data.sectorsPerCluster, 1);
        EXPECT_LE(data.sectorsPerCluster, 128);
        EXPECT_GE(data.clusters, 1);
        // Strictly less, because the boot sector and the FATs need room of their own. The product
        // is taken in 64 bits so that it cannot overflow.
        EXPECT_LT(uint64_t{data.clusters} * data.sectorsPerCluster, disk->totalSectors());
        // The image holds one sector: the rest of the volume is not there.
        std::vector<uint8_t> buffer(2 * 4096);
        EXPECT_EQ(disk->read(1, 1, buffer.data()), DiskSectorNotFound);
    }
    // Without this the test would also pass if every image were refused and no geometry were ever
    // checked.
    EXPECT_GT(taken, 0);
}

// ---------------------------------------------------------------- reads

class DisketteReads : public ::testing::Test {
  protected:
    void SetUp() override {
        image = scratch / "diskette.img";
        // The boot sector and 2879 random sectors make the 2880 that the boot sector claims.
        // Random contents make sectors differ, so a read from the wrong place is noticed.
        WriteFile(image, BootSector(Bpb{}) + RandomBytes(2879 * 512, 1));
        bytes = ReadFile(image);
    }
    // The zero case is needed: the refused request at sector 0xFFFFFFFF also asks for its expected
    // bytes, and substr throws when its start lies past the end of the string.
    std::string sectors(uint32_t first, uint32_t count) const {
        return count == 0 ? std::string() : bytes.substr(first * 512, count * 512);
    }
    TempFolder scratch;
    std::string image;
    std::string bytes;
};

TEST_F(DisketteReads, SectorsAsTheyLieOnTheVolume) {
    auto disk = OpenDisk(image);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->medium(), DiskDrive::Medium::Fat12);
    EXPECT_EQ(disk->totalSectors(), 2880u);
    struct Case {
        uint32_t first, count;
        uint16_t status;
        uint32_t sectorsTransferred;
    };
    // 2816 + 64 ends exactly at 2880 and passes. 2879 + 2 is refused as a whole, with nothing
    // transferred, although its first sector exists.
    const Case cases[] = {
        {0, 64, 0, 64},
        {2816, 64, 0, 64},
        {2879, 1, 0, 1},
        {1000, 0, 0, 0},
        {2879, 2, DiskSectorNotFound, 0}, // DOS refuses a request past the end
        {2880, 1, DiskSectorNotFound, 0},
        {0xFFFFFFFF, 2, DiskSectorNotFound, 0}, // no wrap of first + count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        // One sector more than the longest request, filled with a pattern, so that a read running
        // past its count is caught by the second comparison.
        std::string buffer(65 * 512, '\x5A');
        EXPECT_EQ(disk->read(c.first, c.count, reinterpret_cast<uint8_t*>(buffer.data())),
                  c.status);
        EXPECT_EQ(buffer.substr(0, c.sectorsTransferred * 512),
                  sectors(c.first, c.sectorsTransferred));
        EXPECT_EQ(buffer.substr(c.sectorsTransferred * 512),
                  std::string(65 * 512 - c.sectorsTransferred * 512, '\x5A'));
    }
}

TEST_F(DisketteReads, BadSectorEndsTheTransferWithADataError) {
    // The ranges are out of order and 90-95 comes last, so a drive that stopped at the first range
    // it finds in the list would stop at 100 and not at 90.
    auto disk = OpenDisk(image, false, {{100, 101}, {2000, 2000}, {90, 95}});
    ASSERT_TRUE(disk);
    struct Case {
        uint32_t first, count;
        uint16_t status;
        uint32_t sectorsTransferred;
    };
    // Sectors before the bad one still arrive: 64 + 64 reaches 90 after 90 - 64 = 26 sectors, and
    // 96 + 5 takes in 100 after four. 96 + 4 ends at 99 and passes between two ranges.
    const Case cases[] = {
        {64, 64, DiskDataError, 26}, // the earliest bad range, 90, stops it
        {96, 4, 0, 4},
        {96, 5, DiskDataError, 4},
        {101, 1, DiskDataError, 0},
        {102, 64, 0, 64},
        {1990, 64, DiskDataError, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        std::string buffer(64 * 512, '\x5A');
        EXPECT_EQ(disk->read(c.first, c.count, reinterpret_cast<uint8_t*>(buffer.data())),
                  c.status);
        EXPECT_EQ(buffer.substr(0, c.sectorsTransferred * 512),
                  sectors(c.first, c.sectorsTransferred));
        // From the bad sector on, the buffer must be as it was before the call.
        EXPECT_EQ(buffer.substr(c.sectorsTransferred * 512),
                  std::string((64 - c.sectorsTransferred) * 512, '\x5A'));
    }
}

TEST_F(DisketteReads, TruncatedImageEndsInSectorNotFound) {
    // Leaves 1000 whole sectors and part of another, while the boot sector goes on claiming 2880.
    ASSERT_EQ(::truncate(image.c_str(), 1000 * 512 + 100), 0);
    auto disk = OpenDisk(image);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->driveData().sectorsPerCluster, 1); // the volume as its boot sector says
    std::string buffer(64 * 512, '\0');
    auto* target = reinterpret_cast<uint8_t*>(buffer.data());
    // 936 + 64 is 1000, so this ends with the last sector that is whole in the file.
    EXPECT_EQ(disk->read(936, 64, target), 0);
    EXPECT_EQ(disk->read(990, 20, target), DiskSectorNotFound);
    // Inside the volume but past the file's end, the sectors that exist are delivered: 990 to 999,
    // ten of the twenty. The expected bytes were loaded in SetUp, before the file was cut.
    EXPECT_EQ(buffer.substr(0, 10 * 512), sectors(990, 10));
    // Within the volume's 2880 sectors, but not in the file at all.
    EXPECT_EQ(disk->read(2000, 1, target), DiskSectorNotFound);
}

TEST_F(DisketteReads, OpenedReadOnlyAndRefusedWhenTheSettingCannotHold) {
    ::chmod(image.c_str(), 0444); // read-only to its owner: opening it for writing would fail
    auto disk = OpenDisk(image);
    EXPECT_TRUE(disk);
    struct Case {
        DiskSetting setting;
        const char* message;
    };
    ::mkfifo((scratch / "fifo").c_str(), 0600);
    // The last sector is one less than the count: 2879 on the diskette and 10 on the CD-ROM of 11
    // sectors, so both bad ranges miss by one.
    const Case cases[] = {
        {{image, false, {{2879, 2880}}}, "bad sectors 2879-2880 run past the disk's last sector"},
        {{image, true, {{11, 11}}}, "bad sectors 11-11 run past the disk's last sector, 10"},
        {{scratch / "missing.img", false, {}}, "cannot open"},
        {{scratch / "fifo", false, {}}, "is neither an image file nor a block device"},
        {{scratch.path(), false, {}}, "is neither an image file nor a block device"},
    };
    WriteFile(scratch / "cd.iso", std::string(11 * 2048, 'c'));
    // Copied, because the CD-ROM row gets its path replaced by the one of the file written just
    // above.
    for (Case c : cases) {
        if (c.setting.cdrom)
            c.setting.path = scratch / "cd.iso";
        SCOPED_TRACE(c.message);
        std::string error;
        EXPECT_FALSE(OpenDiskDrive(c.setting, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // After one successful opening and the refused ones, the image must be byte for byte the same.
    EXPECT_EQ(ReadFile(image), bytes);
}

// ---------------------------------------------------------------- the host's failures

// An image in memory whose reads fail with `error` from byte `failFrom` on, as a host disk
// with a bad patch does. It stands for a loop device with a backing file.
class FailingImage : public DiskImage {
  public:
    FailingImage(std::string bytes, uint64_t failFrom, int error)
        : bytes_(std::move(bytes)), failFrom_(failFrom), error_(error) {}
    uint64_t bytes() const override { return bytes_.size(); }
    // A request is judged as a whole: if any of its bytes lie past failFrom_, it returns -1 with
    // errno set and copies nothing. One that ends exactly at failFrom_ succeeds.
    int64_t readAt(uint8_t* buffer, uint64_t bytes, uint64_t offset) const override {
        if (offset + bytes > failFrom_) {
            errno = error_;
            return -1;
        }
        // Past the failure check, a request that runs over the end of the data is cut short, and
        // the count returned says by how much.
        const uint64_t n =
            std::min<uint64_t>(bytes, bytes_.size() - std::min(offset, bytes_.size()));
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    // Made-up identities: {1, 2} for the image itself and {3, 4} for the file behind it, which the
    // isHostFile checks below ask for.
    HostFileId file() const override { return {1, 2}; }
    std::optional<HostFileId> backingFile() const override { return HostFileId{3, 4}; }
    std::string backingName() const override { return "/images/a.img"; }

  private:
    std::string bytes_;
    uint64_t failFrom_;
    int error_;
};

// A medium error from the host is the drive's data error; any other failure is its general
// failure; a boot sector that cannot be read is no disk to open.
TEST(DiskDrive, HostReadFailuresAnswerAsTheDriveWould) {
    std::string volume = BootSector(Bpb{});
    // Fills up to 2880 sectors with 'v' and leaves the boot sector at the front as it is.
    volume.resize(2880 * 512, 'v');
    struct Case {
        int error;
        uint16_t status;
    };
    // The same reads with two host errors, so the only thing that can change the drive's answer is
    // errno.
    for (const Case c : {Case{EIO, DiskDataError}, Case{ENXIO, DiskReadFault}}) {
        SCOPED_TRACE(c.error);
        std::string error;
        auto disk =
            DiskDrive::Open({"a.img", false, {}},
                            std::make_unique<FailingImage>(volume, 100 * 512, c.error), error);
        // Failures begin at sector 100, so the boot sector can still be read and the opening
        // succeeds.
        ASSERT_TRUE(disk) << error;
        std::string buffer(2 * 512, '\0');
        auto* target = reinterpret_cast<uint8_t*>(buffer.data());
        // Sectors 98 and 99 end at byte 51200, right where the failures begin; the next read
        // starts one sector later and crosses that line.
        EXPECT_EQ(disk->read(98, 2, target), 0);
        EXPECT_EQ(buffer, std::string(2 * 512, 'v'));
        EXPECT_EQ(disk->read(99, 2, target), c.status);
        EXPECT_TRUE(disk->isHostFile(1, 2));
        EXPECT_TRUE(disk->isHostFile(3, 4)) << "the loop device's backing file is the disk's too";
        // Takes one number from each identity; both must belong to the same file.
        EXPECT_FALSE(disk->isHostFile(1, 4));
        EXPECT_EQ(disk->backingName(), "/images/a.img");
    }
    std::string error;
    // Failing from byte 0, even the boot sector cannot be read, and the message names the path
    // from the setting.
    EXPECT_FALSE(DiskDrive::Open({"a.img", false, {}},
                                 std::make_unique<FailingImage>(volume, 0, EIO), error));
    EXPECT_NE(error.find("cannot read \"a.img\""), std::string::npos) << error;
}

} // namespace
} // namespace pcsim
