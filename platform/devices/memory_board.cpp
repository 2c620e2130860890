#include "platform/devices/memory_board.h"

#include "platform/options.h"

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
    deadSelect_ = faults_.dead ? SelectIn : 0;
}

uint16_t MemoryBoard::cellFor(uint16_t address) const {
    unsigned a = address & AddressMask;
    if (const auto& s = faults_.addressShort) {
        const unsigned both = (a >> (*s)[0]) & (a >> (*s)[1]) & 1u;
        a &= ~((1u << (*s)[0]) | (1u << (*s)[1]));
        a |= (both << (*s)[0]) | (both << (*s)[1]);
    }
    return static_cast<uint16_t>((a | forceOne_) & ~unsigned{forceZero_});
}

std::optional<uint8_t> MemoryBoard::dataLines() const {
    if (!driving_)
        return std::nullopt;
    uint8_t value = ram_[addressFaults_ ? cellFor(latchedAddress()) : latchedAddress()];
    if (const auto& s = faults_.dataStuck) {
        const auto bit = static_cast<uint8_t>(1u << s->line);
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

// ---------------------------------------------------------------- PCSIM_LPT

namespace {

constexpr OptionKey BoardModifiers[] = {
    {"stuck=BIT:VALUE"}, {"addrstuck=LINE:VALUE"}, {"addrshort=LINE:LINE"}, {"dead"}, {"spp"},
};

// "A:B" with A in [0, highA] and B in [0, highB].
std::optional<std::array<int, 2>> ParsePair(std::string_view text, int highA, int highB) {
    const size_t colon = text.find(':');
    if (colon == text.npos)
        return std::nullopt;
    const auto a = ParseInteger(text.substr(0, colon), 0, highA);
    const auto b = ParseInteger(text.substr(colon + 1), 0, highB);
    if (!a || !b)
        return std::nullopt;
    return std::array<int, 2>{static_cast<int>(*a), static_cast<int>(*b)};
}

bool ApplyBoardModifier(const OptionItem& item, LptSetting& setting, std::string& error) {
    BoardFaults& faults = setting.faults;
    const int lastLine = MemoryBoard::AddressLines - 1;
    if (item.key == "dead") {
        faults.dead = true;
    } else if (item.key == "spp") {
        setting.mode = ParallelPort::Mode::Standard;
    } else if (item.key == "stuck") {
        const auto pair = ParsePair(item.value, 7, 1);
        if (!pair) {
            error = "stuck=BIT:VALUE takes a data bit 0-7 and 0 or 1, not \"" + item.value + "\"";
            return false;
        }
        faults.dataStuck = BoardFaults::StuckLine{(*pair)[0], (*pair)[1]};
    } else if (item.key == "addrstuck") {
        const auto pair = ParsePair(item.value, lastLine, 1);
        if (!pair) {
            error = "addrstuck=LINE:VALUE takes an address line 0-14 and 0 or 1, not \"" +
                    item.value + "\"";
            return false;
        }
        faults.addressStuck = BoardFaults::StuckLine{(*pair)[0], (*pair)[1]};
    } else if (item.key == "addrshort") {
        const auto pair = ParsePair(item.value, lastLine, lastLine);
        if (!pair || (*pair)[0] == (*pair)[1]) {
            error = "addrshort=LINE:LINE takes two different address lines 0-14, not \"" +
                    item.value + "\"";
            return false;
        }
        faults.addressShort = *pair;
    }
    return true;
}

} // namespace

std::optional<LptSetting> ParseLptSetting(std::string_view text, std::string& error) {
    error.clear();
    constexpr std::string_view PpdevPrefix = "ppdev:";
    // A device path may hold commas: it runs up to the first modifier.
    const auto list =
        ParseOptionList(text, BoardModifiers, text.starts_with(PpdevPrefix), "modifier", error);
    if (!list)
        return std::nullopt;
    LptSetting setting;
    if (list->head == "board") {
        setting.kind = LptSetting::Kind::Board;
    } else if (list->head == "none") {
        setting.kind = LptSetting::Kind::None;
    } else if (list->head.starts_with(PpdevPrefix)) {
        setting.kind = LptSetting::Kind::Ppdev;
        setting.device = list->head.substr(PpdevPrefix.size());
        if (setting.device.empty()) {
            error = "ppdev: expected a device, as in ppdev:/dev/parport0";
            return std::nullopt;
        }
    } else {
        error = "expected board, none or ppdev:DEVICE, not \"" + list->head + "\"";
        return std::nullopt;
    }
    if (setting.kind != LptSetting::Kind::Board && !list->items.empty()) {
        error = "modifier '" + list->items.front().key + "' goes with board only";
        return std::nullopt;
    }
    for (const OptionItem& item : list->items) {
        if (!ApplyBoardModifier(item, setting, error))
            return std::nullopt;
    }
    return setting;
}

} // namespace pcsim
