#include "disk_drive.h"

#include "bytes.h"
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pcsim {

namespace {

constexpr uint32_t BootSectorBytes = 512;
constexpr uint16_t CdRomSectorBytes = 2048;
// Microsoft's FAT type rule: a FAT12 volume has fewer than 4085 clusters, a FAT16 volume
// fewer than 65525.
constexpr uint32_t Fat12MaxClusters = 4084;
constexpr uint32_t Fat16MaxClusters = 65524;
// What a DOS that knows FAT32 answers through the old 16-bit call: clusters made larger,
// up to 32 KiB, while there are too many of them, then the count capped (our choice of
// the rule, in line with the 2 GiB - 32 KiB that the free-space call reports at most).
constexpr uint32_t ReportedClustersMax = 65525;
constexpr uint32_t ReportedClusterBytesMax = 32768;

bool PowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

const char* MediumName(DiskDrive::Medium medium) {
    switch (medium) {
    case DiskDrive::Medium::None:
        return "no disk";
    case DiskDrive::Medium::Unknown:
        return "unknown medium";
    case DiskDrive::Medium::Fat12:
        return "FAT12";
    case DiskDrive::Medium::Fat16:
        return "FAT16";
    case DiskDrive::Medium::Fat32:
        return "FAT32";
    case DiskDrive::Medium::CdRom:
        return "CD-ROM";
    }
    return "?";
}

std::unique_ptr<DiskDrive> DiskDrive::Open(const DiskSetting& setting,
                                           std::unique_ptr<DiskImage> image, std::string& error) {
    std::unique_ptr<DiskDrive> drive(new DiskDrive());
    drive->path_ = setting.path;
    drive->bad_ = setting.bad;
    const HostFileId file = image->file();
    drive->device_ = file.device;
    drive->inode_ = file.inode;
    // A loop device reads its backing file: that file is the disk's too.
    drive->backing_ = image->backingFile();
    drive->backingName_ = image->backingName();
    drive->hostBytes_ = image->bytes();
    drive->image_ = std::move(image);
    if (setting.cdrom) {
        drive->bytesPerSector_ = CdRomSectorBytes;
        drive->sectorsPerCluster_ = 1;
        drive->totalSectors_ = static_cast<uint32_t>(
            std::min<uint64_t>(drive->hostBytes_ / CdRomSectorBytes, UINT32_MAX));
        drive->medium_ = drive->totalSectors_ > 0 ? Medium::CdRom : Medium::None;
    } else if (!drive->recognise(error)) {
        return nullptr;
    }
    if (drive->medium_ == Medium::None || drive->medium_ == Medium::Unknown)
        return drive; // no sector count to check bad sectors against
    for (const SectorRange& r : drive->bad_) {
        if (r.last >= drive->totalSectors_) {
            error = "bad sectors " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                    " run past the disk's last sector, " + std::to_string(drive->totalSectors_ - 1);
            return nullptr;
        }
    }
    return drive;
}

DiskDrive::~DiskDrive() = default;

bool DiskDrive::recognise(std::string& error) {
    if (hostBytes_ == 0) {
        medium_ = Medium::None;
        return true;
    }
    uint8_t boot[BootSectorBytes] = {};
    const int64_t n = image_->readAt(boot, sizeof boot, 0);
    if (n < 0) {
        error = "cannot read " + Quoted(path_) + ": " + std::strerror(errno);
        return false;
    }
    medium_ = Medium::Unknown;
    if (n == static_cast<int64_t>(sizeof boot))
        recogniseFat(boot);
    return true;
}

// The BIOS parameter block, checked as a DOS checks it before it takes the volume.
void DiskDrive::recogniseFat(const uint8_t* boot) {
    const uint16_t bytesPerSector = Le16(boot + 11);
    const uint8_t sectorsPerCluster = boot[13];
    const uint16_t reserved = Le16(boot + 14);
    const uint8_t fats = boot[16];
    const uint16_t rootEntries = Le16(boot + 17);
    const uint16_t total16 = Le16(boot + 19);
    const uint16_t fatSize16 = Le16(boot + 22);
    const uint32_t total = total16 != 0 ? total16 : Le32(boot + 32);
    const uint32_t fatSize = fatSize16 != 0 ? fatSize16 : Le32(boot + 36);
    if (!PowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096 ||
        !PowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128 || reserved == 0 || fats == 0 ||
        total == 0 || fatSize == 0)
        return;
    const uint64_t rootSectors =
        (static_cast<uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t dataStart = reserved + static_cast<uint64_t>(fats) * fatSize + rootSectors;
    if (dataStart >= total)
        return;
    const uint32_t clusters = static_cast<uint32_t>((total - dataStart) / sectorsPerCluster);
    if (clusters == 0)
        return;
    // FAT32 is told by its 32-bit FAT size, as DOS tells it; a 16-bit FAT cannot count more.
    if (fatSize16 == 0)
        medium_ = Medium::Fat32;
    else if (clusters <= Fat12MaxClusters)
        medium_ = Medium::Fat12;
    else if (clusters <= Fat16MaxClusters)
        medium_ = Medium::Fat16;
    else
        return;
    bytesPerSector_ = bytesPerSector;
    sectorsPerCluster_ = sectorsPerCluster;
    totalSectors_ = total;
    dataClusters_ = clusters;
}

DiskDrive::DriveData DiskDrive::driveData() const {
    switch (medium_) {
    case Medium::None:
    case Medium::Unknown:
        return {0xFF, 0, 0};
    case Medium::CdRom:
        return {1, CdRomSectorBytes, 0xFFFF};
    case Medium::Fat12:
    case Medium::Fat16:
        return {sectorsPerCluster_, bytesPerSector_, static_cast<uint16_t>(dataClusters_)};
    case Medium::Fat32:
        break;
    }
    uint32_t sectorsPerCluster = sectorsPerCluster_, clusters = dataClusters_;
    while (clusters > ReportedClustersMax &&
           sectorsPerCluster * 2u * bytesPerSector_ <= ReportedClusterBytesMax) {
        sectorsPerCluster *= 2;
        clusters /= 2;
    }
    return {static_cast<uint8_t>(sectorsPerCluster), bytesPerSector_,
            static_cast<uint16_t>(std::min(clusters, ReportedClustersMax))};
}

uint16_t DiskDrive::read(uint32_t first, uint32_t count, uint8_t* buffer) const {
    if (medium_ == Medium::None)
        return DiskNotReady;
    if (medium_ == Medium::Unknown)
        return DiskUnknownMedia;
    if (count == 0)
        return 0;
    const uint64_t end = static_cast<uint64_t>(first) + count;
    if (end > totalSectors_)
        return DiskSectorNotFound; // DOS refuses the request before the drive sees it
    // The controller reads sector by sector: the first bad one ends the transfer.
    uint64_t stop = end;
    uint16_t status = 0;
    for (const SectorRange& r : bad_) {
        if (r.first < stop && r.last >= first) {
            stop = std::max<uint64_t>(first, r.first);
            status = DiskDataError;
        }
    }
    const uint64_t bytes = (stop - first) * bytesPerSector_;
    const int64_t n = image_->readAt(buffer, bytes, static_cast<uint64_t>(first) * bytesPerSector_);
    if (n < 0)
        return errno == EIO ? DiskDataError : DiskReadFault;
    if (static_cast<uint64_t>(n) < bytes)
        return DiskSectorNotFound; // a short image: its missing sectors are not there
    return status;
}

bool DiskDrive::isHostFile(dev_t device, ino_t inode) const {
    const HostFileId file{device, inode};
    return (device == device_ && inode == inode_) || (backing_ && *backing_ == file);
}

std::string DiskDrive::dump() const {
    std::string text = "disk " + Quoted(path_) + ": " + MediumName(medium_) + ", " +
                       std::to_string(bytesPerSector_) + " bytes/sector, " +
                       std::to_string(sectorsPerCluster_) + " sectors/cluster, " +
                       std::to_string(totalSectors_) + " sectors, " +
                       std::to_string(dataClusters_) + " data clusters";
    for (const SectorRange& r : bad_)
        text += ", bad " + std::to_string(r.first) + "-" + std::to_string(r.last);
    return text;
}

} // namespace pcsim
