// The DOS disk calls on a machine: the drive-data call by drive number, absolute reads with
// a request packet into simulated memory, a disk's image kept from being written, and the
// largest file a FAT disk holds.
#include "platform/devices/disk_drive.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"
#include "tests/programs/fat_volume.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace dos;

using toolkit_test::ReadFile;
using toolkit_test::TempFolder;
using toolkit_test::WriteFile;

namespace {

namespace fs = std::filesystem;

// A diskette image: a FAT12 boot sector for 2880 sectors, then numbered sectors.
std::string Diskette() {
    std::string image(2880 * 512, '\0');
    const unsigned char bpb[] = {0xEB, 0x3C, 0x90, 'T', 'E', 'S',  'T', ' ',  ' ',  ' ',  ' ', 0x00,
                                 0x02, 1,    1,    0,   2,   0xE0, 0,   0x40, 0x0B, 0xF0, 9,   0};
    std::memcpy(image.data(), bpb, sizeof bpb);
    for (uint32_t sector = 1; sector < 2880; ++sector)
        std::memcpy(image.data() + sector * 512 + 100, &sector, sizeof sector);
    return image;
}

class DiskCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        image = scratch / "DISK.IMG";
        std::ofstream(image, std::ios::binary) << Diskette();
        bytes = ReadFile(image);
        auto config = toolkit_test::QuietConfig();
        config.drives = {{'C', scratch.path()}};
        config.disks['A'] = {image, false, {{70, 70}}};
        session = toolkit_test::MakeSession(config);
        ASSERT_TRUE(session);
    }
    uint8_t* at(FarPtr p, uint32_t n) { return HostPointer(p, n); }
    // The 10-byte packet at 0x2000:0000.
    FarPtr packet(uint32_t first, uint16_t count, FarPtr buffer) {
        const FarPtr where{0x2000, 0};
        pcsim::PhysicalMemory& m = pcsim::CurrentMachine().memory();
        m.setDword(Linear(where), first);
        m.setWord(Linear(where) + 4, count);
        m.setWord(Linear(where) + 6, buffer.offset);
        m.setWord(Linear(where) + 8, buffer.segment);
        return where;
    }

    TempFolder scratch;
    std::string image;
    std::string bytes;
    std::unique_ptr<pcsim::Session> session;
};

TEST_F(DiskCalls, DriveDataByDriveNumber) {
    struct Case {
        uint8_t dl;
        uint8_t al;
        uint16_t cx, dx;
    };
    const Case cases[] = {
        {1, 1, 512, 2847}, // A: 2880 sectors less 33 for boot sector, FATs and root
        {0, 0xFF, 0, 0},   // the current drive, C: a folder, no disk
        {2, 0xFF, 0, 0},   {3, 0xFF, 0, 0}, {26, 0xFF, 0, 0}, {27, 0xFF, 0, 0}, {0xFF, 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.dl});
        const DriveDataAnswer a = DriveData(c.dl);
        EXPECT_EQ(a.sectorsPerCluster, c.al);
        EXPECT_EQ(a.bytesPerSector, c.cx);
        EXPECT_EQ(a.clusters, c.dx);
    }
}

TEST_F(DiskCalls, PacketReadLandsInSimulatedMemory) {
    const FarPtr buffer{0x3000, 0x0010};
    struct Case {
        uint8_t al;
        uint32_t first;
        uint16_t count;
        bool carry;
        uint16_t ax;
        uint32_t sectorsTransferred;
    };
    const Case cases[] = {
        {0, 0, 64, false, 0, 64},
        {0x80, 2816, 64, false, 0, 64}, // bit 7 set: the same drive
        {0, 2879, 1, false, 0, 1},
        {0, 2879, 2, true, pcsim::DiskSectorNotFound, 0},
        {0, 64, 64, true, pcsim::DiskDataError, 6}, // bad sector 70
        {1, 0, 1, true, pcsim::DiskNoSuchDrive, 0},
        {0x81, 0, 1, true, pcsim::DiskNoSuchDrive, 0},
        {26, 0, 1, true, pcsim::DiskNoSuchDrive, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.al) + ": " + std::to_string(c.first) + "+" +
                     std::to_string(c.count));
        std::memset(at({0x3000, 0}, 0x10000), 0x5A, 0x10000);
        const DiskCallResult r =
            AbsoluteDiskRead(c.al, 0xFFFF, 0, packet(c.first, c.count, buffer));
        EXPECT_EQ(r.carry, c.carry);
        if (c.carry) {
            EXPECT_EQ(r.ax, c.ax);
        }
        const std::string got(reinterpret_cast<char*>(at(buffer, 65 * 512)), 65 * 512);
        const uint32_t n = c.sectorsTransferred * 512;
        EXPECT_EQ(got.substr(0, n), bytes.substr(c.first * 512, n));
        EXPECT_EQ(got.substr(n), std::string(65 * 512 - n, '\x5A'));
        EXPECT_EQ(*at({0x3000, 0x000F}, 1), 0x5A); // the byte before the buffer
    }
}

// A transfer may not run past the end of its buffer's segment, nor past memory.
TEST_F(DiskCalls, TransferBeyondTheSegmentIsRefusedUntouched) {
    const FarPtr cases[] = {{0x3000, 0xFE01}, {0xFFFF, 0xFFF0}};
    for (const FarPtr buffer : cases) {
        SCOPED_TRACE(buffer.offset);
        const uint32_t before = Linear(buffer) < pcsim::PhysicalMemory::Size
                                    ? pcsim::CurrentMachine().memory().dword(Linear(buffer))
                                    : 0;
        const DiskCallResult r = AbsoluteDiskRead(0, 0xFFFF, 0, packet(0, 1, buffer));
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, pcsim::DiskBoundaryError);
        if (Linear(buffer) < pcsim::PhysicalMemory::Size) {
            EXPECT_EQ(pcsim::CurrentMachine().memory().dword(Linear(buffer)), before);
        }
    }
    // Exactly to the segment's end is fine.
    EXPECT_FALSE(AbsoluteDiskRead(0, 0xFFFF, 0, packet(1, 1, {0x3000, 0xFE00})).carry);
}

TEST_F(DiskCalls, OldFormOnSmallVolumesOnly) {
    const FarPtr buffer{0x3000, 0};
    const DiskCallResult r = AbsoluteDiskRead(0, 3, 10, buffer);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(buffer, 3 * 512)), 3 * 512),
              bytes.substr(10 * 512, 3 * 512));

    // A volume of more than 65535 sectors needs the packet.
    TempFolder big;
    std::string boot = Diskette().substr(0, 512);
    boot[13] = 4;            // sectors per cluster: 32759 clusters, a FAT16 volume
    boot[19] = boot[20] = 0; // 16-bit total 0
    boot[32] = 0x00, boot[33] = 0x00, boot[34] = 0x02, boot[35] = 0; // 131072 sectors
    std::ofstream(big / "big.img", std::ios::binary) << boot;
    auto config = toolkit_test::QuietConfig();
    config.disks['D'] = {big / "big.img", false, {}};
    auto other = toolkit_test::MakeSession(config);
    ASSERT_TRUE(other);
    EXPECT_EQ(DriveData(4).sectorsPerCluster, 4);
    EXPECT_EQ(AbsoluteDiskRead(3, 1, 0, buffer).ax, pcsim::DiskUnknownMedia);
    EXPECT_FALSE(AbsoluteDiskRead(3, 0xFFFF, 0, packet(0, 1, buffer)).carry);
}

// The programs reach a disk's image only through the disk calls: a DOS name for it opens for
// reading, never for writing, so an imager cannot truncate its own source.
TEST_F(DiskCalls, ImageFileIsNeverOpenedForWriting) {
    ASSERT_EQ(::link(image.c_str(), (scratch / "LINK.IMG").c_str()), 0);
    const char* names[] = {"C:DISK.IMG", "disk.img", "C:\\LINK.IMG"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        File f;
        IoCheckOff();
        Rewrite(f, name, 1);
        EXPECT_EQ(IoResult(), DosAccessDenied);
        IoCheckOff();
        Reset(f, name, 1);
        EXPECT_EQ(IoResult(), DosAccessDenied);
        TextFile t;
        IoCheckOff();
        RewriteText(t, name);
        EXPECT_EQ(IoResult(), DosAccessDenied);
        ResetReadOnly(f, name, 512);
        EXPECT_EQ(FileSize(f), 2880u);
        Close(f);
    }
    EXPECT_EQ(ReadFile(image), bytes);
}

// A FAT file holds at most 4 GiB - 1 bytes: a write past it stops there as on a full disk.
TEST(DosFileLimit, WritesStopAtFourGibibytesLessOne) {
    TempFolder scratch;
    auto config = toolkit_test::QuietConfig();
    config.drives = {{'C', scratch.path()}};
    auto session = toolkit_test::MakeSession(config);
    ASSERT_TRUE(session);
    const uint32_t start = 0xFFFFFF00u;
    {
        std::ofstream(scratch / "BIG.DAT").close();
        fs::resize_file(scratch / "BIG.DAT", start); // sparse
    }
    const std::string block(512, 'b');
    File f;
    Reset(f, "BIG.DAT", 1);
    Seek(f, start);
    EXPECT_EQ(BlockWrite(f, block.data(), 512), 255u);
    EXPECT_EQ(BlockWrite(f, block.data(), 1), 0u);
    IoCheckOff();
    WriteRecords(f, block.data(), 1);
    EXPECT_EQ(IoResult(), RtDiskWrite);
    Close(f);
    EXPECT_EQ(fs::file_size(scratch / "BIG.DAT"), 0xFFFFFFFFull);

    // Records of 512: the last whole one that fits, no partial record counted.
    File g;
    Reset(g, "BIG.DAT", 512);
    Seek(g, start / 512 - 1);
    EXPECT_EQ(BlockWrite(g, std::string(1024, 'c').data(), 2), 1u);
    Close(g);
    EXPECT_EQ(fs::file_size(scratch / "BIG.DAT"), 0xFFFFFFFFull);
}

} // namespace
