/*
 * Keeps the DOS arena's chain in the simulated memory itself and holds no copy, so each operation
 * reads the headers afresh. walk() is the one place that validates the chain; allocate() and
 * release() go through it before they change a header and hand back its error code. mergeFree()
 * joins free neighbours, before each allocation and after each release. SystemMemory builds the
 * arena on its own physical memory and stores the starting tick count there.
 */
#include "memory.h"

#include <cstdio>

namespace pcsim {

namespace {
constexpr char MiddleBlock = 'M';
constexpr char LastBlock = 'Z';
} // namespace

DosArena::DosArena(PhysicalMemory& memory, uint16_t firstMcb, uint16_t programParagraphs,
                   uint16_t endSegment)
    : memory_(memory), firstMcb_(firstMcb), endSegment_(endSegment) {
    writeBlock(firstMcb, MiddleBlock, ProgramOwner, programParagraphs);
    // With the segments SystemMemory passes, this header lands at 0x0FFF + 1 + 0x0F3A = 0x1F3A,
    // and its block holds 0xA000 - 0x1F3A - 1 = 0x80C5 paragraphs.
    uint16_t freeMcb = static_cast<uint16_t>(firstMcb + 1 + programParagraphs);
    writeBlock(freeMcb, LastBlock, 0, static_cast<uint16_t>(endSegment - freeMcb - 1));
}

// A wrong type byte merely reads as "not last" here, so walk() checks the type first.
DosArena::Block DosArena::blockAt(uint16_t mcb) const {
    uint32_t a = PhysicalMemory::linear(mcb, 0);
    return {mcb, memory_.word(a + 1), memory_.word(a + 3),
            static_cast<char>(memory_.byte(a)) == LastBlock};
}

void DosArena::writeBlock(uint16_t mcb, char type, uint16_t owner, uint16_t paragraphs) {
    uint32_t a = PhysicalMemory::linear(mcb, 0);
    memory_.setByte(a, static_cast<uint8_t>(type));
    memory_.setWord(a + 1, owner);
    memory_.setWord(a + 3, paragraphs);
}

int DosArena::walk(std::vector<Block>& list) const {
    list.clear();
    uint32_t mcb = firstMcb_;
    while (mcb < endSegment_) {
        const char type =
            static_cast<char>(memory_.byte(PhysicalMemory::linear(static_cast<uint16_t>(mcb), 0)));
        if (type != MiddleBlock && type != LastBlock)
            return ArenaTrashed;
        const Block b = blockAt(static_cast<uint16_t>(mcb));
        // 32 bits wide, so that a huge size in a damaged header can't wrap past 0xFFFF and look
        // like a valid position.
        const uint32_t next = mcb + 1 + b.paragraphs;
        // The last block ends at the end segment; a middle one leaves room for the next header.
        if (b.last ? next != endSegment_ : next >= endSegment_)
            return ArenaTrashed;
        list.push_back(b);
        if (b.last)
            return 0;
        mcb = next;
    }
    return ArenaTrashed;
}

std::vector<DosArena::Block> DosArena::blocks() const {
    std::vector<Block> list;
    walk(list);
    return list;
}

int DosArena::mergeFree() {
    std::vector<Block> list;
    for (size_t i = 0;;) {
        if (int code = walk(list))
            return code;
        if (i + 1 >= list.size())
            return 0;
        // After a merge i stays put, so a run of several free blocks folds into its first one.
        if (list[i].owner == 0 && list[i + 1].owner == 0) {
            // The second header becomes usable space: 0x10 and 0x20 paragraphs join to 0x31.
            uint16_t size = static_cast<uint16_t>(list[i].paragraphs + 1 + list[i + 1].paragraphs);
            writeBlock(list[i].mcb, list[i + 1].last ? LastBlock : MiddleBlock, 0, size);
        } else {
            ++i;
        }
    }
}

int DosArena::allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    largest = 0;
    if (int code = mergeFree())
        return code;
    for (const Block& b : blocks()) {
        if (b.owner != 0)
            continue;
        if (b.paragraphs >= paragraphs) {
            // Taking 0x400 paragraphs from a free block of 0x80C5 at 0x1F3A puts the new header at
            // 0x233B with 0x7CC4 left. A single spare paragraph becomes a free block of size 0.
            if (b.paragraphs > paragraphs) { // the low part is granted, the rest stays free
                uint16_t rest = static_cast<uint16_t>(b.mcb + 1 + paragraphs);
                writeBlock(rest, b.last ? LastBlock : MiddleBlock, 0,
                           static_cast<uint16_t>(b.paragraphs - paragraphs - 1));
                writeBlock(b.mcb, MiddleBlock, ProgramOwner, paragraphs);
            } else {
                writeBlock(b.mcb, b.last ? LastBlock : MiddleBlock, ProgramOwner, paragraphs);
            }
            segment = static_cast<uint16_t>(b.mcb + 1);
            return 0;
        }
        if (b.paragraphs > largest)
            largest = b.paragraphs;
    }
    return 8;
}

int DosArena::release(uint16_t segment) {
    std::vector<Block> list;
    if (int code = walk(list))
        return code;
    for (const Block& b : list) {
        // A block that is already free, a system block and the program's own first block all end
        // in error 9.
        if (static_cast<uint16_t>(b.mcb + 1) == segment && b.owner != 0 && b.owner != SystemOwner &&
            b.mcb != firstMcb_) {
            writeBlock(b.mcb, b.last ? LastBlock : MiddleBlock, 0, b.paragraphs);
            return mergeFree();
        }
    }
    return 9;
}

std::string DosArena::dump() const {
    std::string text = "arena:";
    for (const Block& b : blocks()) {
        char item[48];
        std::snprintf(item, sizeof item, " %04X%c%04X/%04X", b.mcb, b.last ? 'Z' : 'M', b.owner,
                      b.paragraphs);
        text += item;
    }
    return text;
}

namespace {

// Where a program's first free DOS block starts: just above a program of about 120 KiB, so
// that a 16 KiB block taken first straddles the 64 KiB page at 0x20000, as on many real PCs.
constexpr uint16_t ProgramMcb = 0x0FFF;
constexpr uint16_t ProgramParagraphs = 0x0F3A;
constexpr uint16_t ConventionalEnd = 0xA000;

} // namespace

// physical_ is declared before arena_, so the memory exists when the arena's constructor writes
// its headers.
SystemMemory::SystemMemory(uint32_t startTicks)
    : arena_(physical_, ProgramMcb, ProgramParagraphs, ConventionalEnd) {
    physical_.setDword(TickCountAddress, startTicks);
}

} // namespace pcsim
