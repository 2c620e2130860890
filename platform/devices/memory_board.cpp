/*
 * Applies a memory board's injected faults to its addresses and to the bytes it gives back. The
 * constructor checks the faults and reduces them to masks and flags for the later bus cycles.
 * Writes and reads map a faulty address the same way, so both reach the same wrong cell.
 */
#include "memory_board.h"

#include <cstdio>
#include <stdexcept>

namespace pcsim {

namespace {

bool ValidLine(const BoardFaults::StuckLine& s, int lines) {
    return s.line >= 0 && s.line < lines && (s.value == 0 || s.value == 1);
}

} // namespace

MemoryBoard::MemoryBoard(BoardFaults faults) : faults_(faults) {
    if (faults_.dataStuck && !ValidLine(*faults_.dataStuck, 8))
        throw std::invalid_argument("memory board: stuck data bit out of range");
    if (const auto& s = faults_.addressStuck) {
        if (!ValidLine(*s, AddressLines))
            throw std::invalid_argument("memory board: stuck address line out of range");
        (s->value ? forceOne_ : forceZero_) = static_cast<uint16_t>(1u << s->line);
    }
    if (const auto& s = faults_.addressShort) {
        if ((*s)[0] < 0 || (*s)[0] >= AddressLines || (*s)[1] < 0 || (*s)[1] >= AddressLines ||
            (*s)[0] == (*s)[1])
            throw std::invalid_argument("memory board: shorted address lines out of range");
    }
    addressFaults_ = faults_.addressStuck || faults_.addressShort;
    // Or-ed into each decoded cycle, this bit keeps a dead board from matching a latch, write or
    // read.
    deadSelect_ = faults_.dead ? SelectIn : 0;
}

uint16_t MemoryBoard::cellFor(uint16_t address) const {
    unsigned a = address & AddressMask;
    if (const auto& s = faults_.addressShort) {
        const unsigned both = (a >> (*s)[0]) & (a >> (*s)[1]) & 1u;
        a &= ~((1u << (*s)[0]) | (1u << (*s)[1]));
        a |= (both << (*s)[0]) | (both << (*s)[1]);
    }
    // Applied after the short, so a stuck line keeps its value even when it is also shorted.
    return static_cast<uint16_t>((a | forceOne_) & ~unsigned{forceZero_});
}

std::optional<uint8_t> MemoryBoard::dataLines() const {
    if (!driving_)
        return std::nullopt;
    uint8_t value = ram_[addressFaults_ ? cellFor(latchedAddress()) : latchedAddress()];
    if (const auto& s = faults_.dataStuck) {
        const auto bit = static_cast<uint8_t>(1u << s->line);
        // Only the returned copy changes; the RAM keeps the byte as written.
        value = s->value ? (value | bit) : (value & ~bit);
    }
    return value;
}

std::string MemoryBoard::dump() const {
    char text[160];
    std::snprintf(text, sizeof text, "memory board: address=%04X control=%02X %s writes=%llu%s",
                  latchedAddress(), control_, driving_ ? "driving" : "idle",
                  static_cast<unsigned long long>(writeCycles_), faults_.dead ? " dead" : "");
    return text;
}

} // namespace pcsim
