// A DOS drive on a disk image or a block device: what DOS answers about its volume (the
// drive-data call) and absolute sector reads with the status a real drive gives. The host
// file (a DiskImage) is opened read-only, so nothing a program does can change it.
//
// The drive sits below DOS, not on the port bus: its reads complete within the DOS call,
// as the BIOS and the block driver finish a transfer before the call returns.
#pragma once

#include "disk_image.h"
#include "run_files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pcsim {

// The error word of a failed absolute read: the BIOS status in the high byte, the block
// driver's error in the low byte.
enum BiosDiskStatus : uint8_t {
    BiosBadCommand = 0x01,
    BiosAddressMarkNotFound = 0x02,
    BiosWriteProtected = 0x03,
    BiosSectorNotFound = 0x04,
    BiosDmaOverrun = 0x08,
    BiosDmaBoundary = 0x09, // a transfer across a 64 KiB boundary
    BiosCrcError = 0x10,
    BiosControllerFailed = 0x20,
    BiosSeekFailed = 0x40,
    BiosTimeout = 0x80, // no answer: no disk in the drive
};

enum DriverError : uint8_t {
    DriverUnknownUnit = 0x01,
    DriverNotReady = 0x02,
    DriverCrcError = 0x04,
    DriverUnknownMedia = 0x07,
    DriverSectorNotFound = 0x08,
    DriverGeneralFailure = 0x0C,
};

constexpr uint16_t DiskError(BiosDiskStatus bios, DriverError driver) {
    return static_cast<uint16_t>(bios << 8 | driver);
}

// The answers used by the drive and the DOS calls.
constexpr uint16_t DiskNoSuchDrive = DiskError(BiosAddressMarkNotFound, DriverUnknownUnit);
constexpr uint16_t DiskNotReady = DiskError(BiosTimeout, DriverNotReady);
constexpr uint16_t DiskUnknownMedia = DiskError(BiosAddressMarkNotFound, DriverUnknownMedia);
constexpr uint16_t DiskSectorNotFound = DiskError(BiosSectorNotFound, DriverSectorNotFound);
constexpr uint16_t DiskDataError = DiskError(BiosCrcError, DriverCrcError);
constexpr uint16_t DiskBoundaryError = DiskError(BiosDmaBoundary, DriverGeneralFailure);
constexpr uint16_t DiskReadFault = DiskError(BiosControllerFailed, DriverGeneralFailure);

// Sectors FIRST to LAST, both included.
struct SectorRange {
    uint32_t first;
    uint32_t last;
};

// A disk behind a drive letter (PCSIM_DISK_<L>), for the DOS disk calls.
struct DiskSetting {
    std::string path;             // an image file or a block device, opened read-only
    bool cdrom = false;           // a CD-ROM drive: 2048-byte sectors, no boot sector read
    std::vector<SectorRange> bad; // sectors that read as a data error
    std::string variable = "";    // the name as given, for messages
};

class DiskDrive {
  public:
    enum class Medium {
        None,    // an empty image: no disk in the drive
        Unknown, // no FAT boot sector DOS could use
        Fat12,
        Fat16,
        Fat32,
        CdRom,
    };

    // The answer of interrupt 0x21 function 0x1C.
    struct DriveData {
        uint8_t sectorsPerCluster; // 0xFF: no disk to answer for
        uint16_t bytesPerSector;
        uint16_t clusters;
    };

    // The drive on the image of `setting.path`, its volume recognised. On failure (the boot
    // sector cannot be read, a bad sector lies past the volume's end) returns nullptr and a
    // one-line `error`.
    static std::unique_ptr<DiskDrive> Open(const DiskSetting& setting,
                                           std::unique_ptr<DiskImage> image, std::string& error);
    ~DiskDrive();
    DiskDrive(const DiskDrive&) = delete;
    DiskDrive& operator=(const DiskDrive&) = delete;

    Medium medium() const { return medium_; }
    uint16_t bytesPerSector() const { return bytesPerSector_; }
    // The volume's sectors, as DOS checks a request against them (0 without a volume).
    uint32_t totalSectors() const { return totalSectors_; }
    DriveData driveData() const;

    // Reads `count` sectors from `first` into `buffer` (count x bytesPerSector() bytes).
    // Returns 0, or the error word. A request that runs past the volume reads nothing; a
    // bad sector or the end of a short image stops the transfer there, with the sectors
    // before it in the buffer.
    uint16_t read(uint32_t first, uint32_t count, uint8_t* buffer) const;

    // Whether the host file with this device and inode number is this disk's image, or the
    // backing file of the loop device it is.
    bool isHostFile(dev_t device, ino_t inode) const;
    HostFileId hostFile() const { return {device_, inode_}; }
    const std::optional<HostFileId>& backingFile() const { return backing_; }
    const std::string& backingName() const { return backingName_; }
    std::string dump() const;

  private:
    DiskDrive() = default;
    bool recognise(std::string& error);
    void recogniseFat(const uint8_t* bootSector);

    std::unique_ptr<DiskImage> image_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::optional<HostFileId> backing_;
    std::string backingName_; // as the loop device tells it (at most 63 characters)
    uint64_t hostBytes_ = 0;
    std::string path_;
    std::vector<SectorRange> bad_;

    Medium medium_ = Medium::Unknown;
    uint16_t bytesPerSector_ = 0;
    uint8_t sectorsPerCluster_ = 0;
    uint32_t totalSectors_ = 0;
    uint32_t dataClusters_ = 0;
};

const char* MediumName(DiskDrive::Medium medium);

} // namespace pcsim
