// Disk images on the host: an image file or a block device behind a drive letter, opened
// read-only, and the drive made on it.
#pragma once

#include "disk_drive.h"
#include "disk_image.h"

#include <memory>
#include <string>

namespace pcsim {

// Opens `path` read-only without waiting (a FIFO in the image's place cannot hang the start);
// only an image file or a block device is taken. On failure returns nullptr and a one-line
// `error`.
std::unique_ptr<DiskImage> OpenDiskImage(const std::string& path, std::string& error);

// The drive a PCSIM_DISK_<L> setting asks for, on its image (DiskDrive::Open's failures too).
std::unique_ptr<DiskDrive> OpenDiskDrive(const DiskSetting& setting, std::string& error);

} // namespace pcsim
