// Where a disk drive's sectors lie on the host: an image file or a block device, opened
// read-only. The host floor implements it (disk_images.h).
#pragma once

#include "run_files.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pcsim {

class DiskImage {
  public:
    virtual ~DiskImage() = default;
    // Its size in bytes (a block device's too).
    virtual uint64_t bytes() const = 0;
    // Reads `bytes` at `offset`; returns the bytes read (short at the end of the image), or
    // -1 with errno set (EIO for a medium error).
    virtual int64_t readAt(uint8_t* buffer, uint64_t bytes, uint64_t offset) const = 0;
    // The host file it is; for a loop device also the file behind it, and that file's name as
    // the loop device tells it (at most 63 characters).
    virtual HostFileId file() const = 0;
    virtual std::optional<HostFileId> backingFile() const = 0;
    virtual std::string backingName() const = 0;
};

} // namespace pcsim
