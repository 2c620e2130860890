// Far pointers into simulated memory, DOS memory blocks and the program's heap.
#include "machine.h"
#include "state.h"

#include <cstdlib>

namespace dos {

using detail::Dos;
using pcsim::CurrentMachine;

// Turns far pointers into linear addresses and host pointers, passes DOS blocks to the machine's
// arena, and keeps a separate heap in host memory. The heap holds each block's size in heapBlocks
// and their sum in heapUsed, so both must change together.
uint32_t Linear(FarPtr p) {
    return pcsim::PhysicalMemory::linear(p.segment, p.offset);
}

uint8_t* HostPointer(FarPtr p, uint32_t bytes) {
    return CurrentMachine().memory().at(Linear(p), bytes);
}

int DosAllocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    return CurrentMachine().arena().allocate(paragraphs, segment, largest);
}
int DosFree(uint16_t segment) {
    return CurrentMachine().arena().release(segment);
}

void* TryGetMem(size_t bytes) {
    auto& d = Dos();
    // A zero request counts as one byte, so it too yields a block with its own entry.
    if (bytes == 0)
        bytes = 1;
    if (d.heapUsed + bytes > d.heapLimit)
        return nullptr;
    void* block = std::calloc(1, bytes);
    if (!block)
        return nullptr;
    d.heapBlocks[block] = bytes;
    d.heapUsed += bytes;
    return block;
}

void* GetMem(size_t bytes) {
    void* block = TryGetMem(bytes);
    if (!block)
        RaiseRunTimeError(RtHeapOverflow, std::to_string(bytes) + " bytes");
    return block;
}

void FreeMem(void* block) {
    auto& d = Dos();
    auto it = d.heapBlocks.find(block);
    // Null has no entry and is ignored; another unknown pointer, such as one freed twice, raises
    // 204 before std::free is reached.
    if (it == d.heapBlocks.end()) {
        if (block)
            RaiseRunTimeError(204, "heap block");
        return;
    }
    d.heapUsed -= it->second;
    d.heapBlocks.erase(it);
    std::free(block);
}

} // namespace dos
