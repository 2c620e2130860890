// PCSIM_LPT: what stands at the parallel port's ports, its modifiers and its board line.
#include "memory_board.h"

#include "options.h"

#include <array>

namespace pcsim {

namespace {

constexpr uint16_t LptBase = 0x378;

// "A:B" with A in [0, highA] and B in [0, highB].
std::optional<std::array<int, 2>> ParsePair(std::string_view text, int highA, int highB) {
    // The first colon splits the text, so both sides are parsed separately, each against its own
    // upper limit.
    const size_t colon = text.find(':');
    if (colon == text.npos)
        return std::nullopt;
    const auto a = ParseInteger(text.substr(0, colon), 0, highA);
    const auto b = ParseInteger(text.substr(colon + 1), 0, highB);
    if (!a || !b)
        return std::nullopt;
    return std::array<int, 2>{static_cast<int>(*a), static_cast<int>(*b)};
}

// Lines count from 0, so the highest is one less than their number. The help texts in Fields spell
// this limit out as 14 and must be changed along with it.
constexpr int LastLine = MemoryBoard::AddressLines - 1;

bool ParseDead(std::string_view, LptSetting& lpt, std::string&) {
    lpt.faults.dead = true;
    return true;
}

// Unlike the other modifiers this one changes the port, not the board's faults.
bool ParseSpp(std::string_view, LptSetting& lpt, std::string&) {
    lpt.mode = ParallelPort::Mode::Standard;
    return true;
}

// "3:1" holds data bit 3 at 1. On a bad pair the setting stays as it was and the error string is
// left alone, since ApplyModifiers words the message from the table.
bool ParseStuck(std::string_view value, LptSetting& lpt, std::string&) {
    const auto pair = ParsePair(value, 7, 1);
    if (pair)
        lpt.faults.dataStuck = BoardFaults::StuckLine{(*pair)[0], (*pair)[1]};
    return pair.has_value();
}

bool ParseAddressStuck(std::string_view value, LptSetting& lpt, std::string&) {
    const auto pair = ParsePair(value, LastLine, 1);
    if (pair)
        lpt.faults.addressStuck = BoardFaults::StuckLine{(*pair)[0], (*pair)[1]};
    return pair.has_value();
}

bool ParseAddressShort(std::string_view value, LptSetting& lpt, std::string&) {
    const auto pair = ParsePair(value, LastLine, LastLine);
    // "4:4" is a well-formed pair but is refused, as a short needs two distinct lines.
    if (!pair || (*pair)[0] == (*pair)[1])
        return false;
    lpt.faults.addressShort = *pair;
    return true;
}

// The board's modifiers; a bad value is "KEY=FORM takes HELP, not "VALUE"".
constexpr OptionField<LptSetting> Fields[] = {
    {{"stuck=BIT:VALUE"}, ParseStuck, "a data bit 0-7 and 0 or 1"},
    {{"addrstuck=LINE:VALUE"}, ParseAddressStuck, "an address line 0-14 and 0 or 1"},
    {{"addrshort=LINE:LINE"}, ParseAddressShort, "two different address lines 0-14"},
    {{"dead"}, ParseDead, "the board answers nothing"},
    {{"spp"}, ParseSpp, "the port is a standard one, output only"},
};

// Built from Fields at compile time, so a new row there is recognised by the option list parser
// and applied by ApplyModifiers without a second list to keep in step.
constexpr std::array<OptionKey, std::size(Fields)> Keys() {
    std::array<OptionKey, std::size(Fields)> keys{};
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = Fields[i].key;
    return keys;
}
constexpr auto ModifierKeys = Keys();

// Applies the items in the order written and stops at the first bad value, leaving earlier ones
// applied; the caller then drops the setting. For "stuck=9:0" the error reads: stuck=BIT:VALUE
// takes a data bit 0-7 and 0 or 1, not "9:0". A key that matches no row is passed over here
// without an error.
bool ApplyModifiers(const std::vector<OptionItem>& items, LptSetting& setting, std::string& error) {
    for (const OptionItem& item : items) {
        for (const OptionField<LptSetting>& field : Fields) {
            std::string why;
            if (field.key.name() == item.key && !field.parse(item.value, setting, why)) {
                error = std::string(field.key.form) + " takes " + std::string(field.help) +
                        ", not \"" + item.value + "\"";
                return false;
            }
        }
    }
    return true;
}

// The simulated port with the board on its cable, or the host's port through its link.
BoardDevice Make(const LptSetting& lpt, BoardSlot& slot) {
    std::unique_ptr<Device> port;
    if (lpt.kind == LptSetting::Kind::Board)
        port = std::make_unique<ParallelPort>(LptBase, lpt.mode,
                                              std::make_unique<MemoryBoard>(lpt.faults));
    else if (slot.portLink)
        port = std::make_unique<HostParallelPort>(LptBase, std::move(slot.portLink));
    // Neither a simulated board nor a host link: an empty result, with no ports claimed.
    if (!port)
        return {};
    // The range includes its last port: 0x378 + 3 - 1 = 0x37A, the control register.
    return {std::move(port), {{LptBase, LptBase + ParallelPort::Ports - 1}}};
}

} // namespace

std::optional<LptSetting> ParseLptSetting(std::string_view text, std::string& error) {
    // Text left from an earlier call must not outlive a successful parse.
    error.clear();
    constexpr std::string_view PpdevPrefix = "ppdev:";
    // A device path may hold commas: it runs up to the first modifier.
    const auto list =
        ParseOptionList(text, ModifierKeys, text.starts_with(PpdevPrefix), "modifier", error);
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
        // "ppdev:" with nothing after it ends up here.
        if (setting.device.empty()) {
            error = "ppdev: expected a device, as in ppdev:/dev/parport0";
            return std::nullopt;
        }
    } else {
        error = "expected board, none or ppdev:DEVICE, not \"" + list->head + "\"";
        return std::nullopt;
    }
    // Tested before the values are parsed, so a modifier on none or ppdev is reported as misplaced
    // even when its value is bad too. Only the first one is named.
    if (setting.kind != LptSetting::Kind::Board && !list->items.empty()) {
        error = "modifier '" + list->items.front().key + "' goes with board only";
        return std::nullopt;
    }
    if (!ApplyModifiers(list->items, setting, error))
        return std::nullopt;
    return setting;
}

const DeviceDeclaration<LptSetting> ParallelPortDeclaration = {"PCSIM_LPT", ParseLptSetting, Make};

} // namespace pcsim
