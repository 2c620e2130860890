// What the DOS file calls share: DOS error codes for host errors, opening a host file as a
// DOS file, and the disk model's limits (the disk-full limit, the FAT file size, the
// disk's time).
#pragma once

#include <cstdint>
#include <string_view>

namespace dos::detail {

int ErrnoToDos(int e, bool writing);

// Opens the host file for a DOS name with open(2) `flags`; a DOS error code, or 0 with `fd`.
int OpenHost(std::string_view name, int flags, int& fd);

int64_t HostSize(int fd);

// What a write of `bytes` at `pos` in a file of `size` bytes may put on the disk: all of it,
// or with `partial` what the disk-full limit and the FAT file size leave; -1 with `code`
// when a whole write does not fit. A FAT file holds at most 4 GiB - 1 bytes: a write past
// that ends there, as on a full disk, instead of wrapping a 32-bit size.
int64_t WriteAllowance(int64_t pos, int64_t size, uint64_t bytes, bool partial, int& code);

// The disk's time for `bytes`, with a disk speed.
void SpendDiskTime(uint64_t bytes);

// The bytes a write that ends at `end` adds to a file of `size` bytes, for the disk-full
// limit.
void CountGrowth(int64_t end, int64_t size);

// Up to `bytes` from the file; the bytes read, or -1 with `code`.
int64_t HostRead(int fd, void* data, uint64_t bytes, int& code);

// True, with the outcome "file not open", when `handle` is none.
bool NotOpen(int handle, std::string_view name);

} // namespace dos::detail
