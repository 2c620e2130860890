// 1 MiB of physical memory and the DOS memory arena: a first-fit chain of memory control
// blocks in that memory, as DOS keeps it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace pcsim {

class PhysicalMemory {
  public:
    static constexpr uint32_t Size = 1u << 20;

    // Zeroed pages from the host, touched only when used: a run that needs little memory
    // pays for little.
    PhysicalMemory() : bytes_(static_cast<uint8_t*>(std::calloc(Size, 1))) {
        if (!bytes_)
            throw std::bad_alloc();
    }
    PhysicalMemory(const PhysicalMemory& other) : PhysicalMemory() { *this = other; }
    PhysicalMemory& operator=(const PhysicalMemory& other) {
        if (this != &other)
            std::memcpy(bytes_.get(), other.bytes_.get(), Size);
        return *this;
    }

    static uint32_t linear(uint16_t segment, uint16_t offset) {
        return (static_cast<uint32_t>(segment) << 4) + offset; // below 1 MiB + 64 KiB
    }
    // Host view of `count` bytes at `address`, or nullptr when they run past 1 MiB.
    uint8_t* at(uint32_t address, uint32_t count = 1) {
        if (address >= Size || count > Size - address)
            return nullptr;
        return bytes_.get() + address;
    }
    uint8_t byte(uint32_t address) const { return bytes_[address % Size]; }
    void setByte(uint32_t address, uint8_t v) { bytes_[address % Size] = v; }
    uint16_t word(uint32_t address) const {
        return static_cast<uint16_t>(byte(address) | byte(address + 1) << 8);
    }
    void setWord(uint32_t address, uint16_t v) {
        setByte(address, static_cast<uint8_t>(v));
        setByte(address + 1, static_cast<uint8_t>(v >> 8));
    }
    uint32_t dword(uint32_t address) const {
        return word(address) | static_cast<uint32_t>(word(address + 2)) << 16;
    }
    void setDword(uint32_t address, uint32_t v) {
        setWord(address, static_cast<uint16_t>(v));
        setWord(address + 2, static_cast<uint16_t>(v >> 16));
    }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
};

// The MCB chain. Each block is a 16-byte header ('M', or 'Z' for the last; owner word, 0 =
// free; size word in paragraphs) followed by its paragraphs. Every walk checks the chain as
// DOS does: each header's type byte is 'M' or 'Z' and the last block ends exactly at the end
// segment; a chain that fails is left as it is and error 7 is returned.
class DosArena {
  public:
    static constexpr uint16_t ProgramOwner = 0x0100;
    static constexpr uint16_t SystemOwner = 0x0008;
    static constexpr int ArenaTrashed = 7; // memory control blocks destroyed

    // The chain covers [firstMcb, endSegment); the program's own block comes first.
    DosArena(PhysicalMemory& memory, uint16_t firstMcb, uint16_t programParagraphs,
             uint16_t endSegment);

    // 0 and the block's segment, or 8 (not enough memory) and the largest free block, or 7.
    int allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
    // 0, or 9 (invalid memory block address), or 7.
    int release(uint16_t segment);

    struct Block {
        uint16_t mcb;
        uint16_t owner;
        uint16_t paragraphs;
        bool last;
    };
    // The blocks up to the first bad header; 0, or 7 when the chain is broken.
    int walk(std::vector<Block>& list) const;
    std::vector<Block> blocks() const;
    std::string dump() const;

  private:
    Block blockAt(uint16_t mcb) const;
    void writeBlock(uint16_t mcb, char type, uint16_t owner, uint16_t paragraphs);
    int mergeFree();

    PhysicalMemory& memory_;
    uint16_t firstMcb_;
    uint16_t endSegment_;
};

// The PC's memory as a program finds it: the physical memory, the DOS arena above the
// program, and the BIOS data area's tick count.
class SystemMemory {
  public:
    static constexpr uint32_t TickCountAddress = 0x46C;
    static constexpr uint32_t MidnightFlagAddress = 0x470;

    explicit SystemMemory(uint32_t startTicks);
    SystemMemory(const SystemMemory&) = delete;
    SystemMemory& operator=(const SystemMemory&) = delete;

    PhysicalMemory& physical() { return physical_; }
    const PhysicalMemory& physical() const { return physical_; }
    DosArena& arena() { return arena_; }
    uint32_t tickCount() const { return physical_.dword(TickCountAddress); }

  private:
    PhysicalMemory physical_;
    DosArena arena_;
};

} // namespace pcsim
