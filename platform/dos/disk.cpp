// The DOS disk calls: drive data (interrupt 0x21 function 0x1C) and the absolute disk read
// (interrupt 0x25), on the disks behind the drive letters.
#include "disk_drive.h"
#include "machine.h"
#include "state.h"

namespace dos {

using detail::Dos;

namespace {

constexpr uint16_t PacketForm = 0xFFFF;
// The old form's 16-bit sector numbers reach only volumes of up to 32 MiB: DOS refuses it
// on larger ones, as it does the unknown media.
constexpr uint32_t OldFormSectorsMax = 0xFFFF;

// The disk of a drive number (0 = A), or nullptr.
const pcsim::DiskDrive* DiskOf(unsigned index) {
    if (index >= 26)
        return nullptr;
    auto& disks = Dos().disks;
    auto it = disks.find(static_cast<char>('A' + index));
    return it == disks.end() ? nullptr : it->second.get();
}

// Every disk call is the program's work and a point where a stop request is taken.
void EndCall() {
    pcsim::Machine& m = pcsim::CurrentMachine();
    m.noteProgramWork();
    m.spend(pcsim::Machine::PortCost);
    m.checkStop();
}

uint16_t Read(unsigned index, uint16_t cx, uint16_t dx, FarPtr dsbx) {
    const pcsim::DiskDrive* disk = DiskOf(index);
    if (!disk)
        return pcsim::DiskNoSuchDrive;
    uint32_t first = dx, count = cx;
    FarPtr buffer = dsbx;
    if (cx == PacketForm) {
        pcsim::PhysicalMemory& memory = pcsim::CurrentMachine().memory();
        const uint32_t packet = Linear(dsbx);
        first = memory.dword(packet);
        count = memory.word(packet + 4);
        buffer = {memory.word(packet + 8), memory.word(packet + 6)};
    } else if (disk->totalSectors() > OldFormSectorsMax) {
        return pcsim::DiskUnknownMedia;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * disk->bytesPerSector();
    // The transfer stays within the buffer's segment, and within memory.
    uint8_t* target = nullptr;
    if (buffer.offset + bytes <= 0x10000)
        target = HostPointer(buffer, static_cast<uint32_t>(bytes));
    if (!target && bytes > 0)
        return pcsim::DiskBoundaryError;
    return disk->read(first, count, target);
}

} // namespace

namespace detail {

bool IsDiskImage(dev_t device, ino_t inode) {
    for (const auto& [letter, disk] : Dos().disks) {
        if (disk->isHostFile(device, inode))
            return true;
    }
    return false;
}

} // namespace detail

DriveDataAnswer DriveData(uint8_t drive) {
    const unsigned index = drive == 0 ? Dos().drives.currentDrive() - 'A' : drive - 1u;
    const pcsim::DiskDrive* disk = DiskOf(index);
    DriveDataAnswer answer{0xFF, 0, 0};
    if (disk) {
        const pcsim::DiskDrive::DriveData data = disk->driveData();
        answer = {data.sectorsPerCluster, data.bytesPerSector, data.clusters};
    }
    EndCall();
    return answer;
}

DiskCallResult AbsoluteDiskRead(uint8_t drive, uint16_t cx, uint16_t dx, FarPtr dsbx) {
    // A drive number with bit 7 set reads the same drive, as one DOS does it.
    const uint16_t status = Read(drive & 0x7Fu, cx, dx, dsbx);
    EndCall();
    return {status != 0, status};
}

} // namespace dos
