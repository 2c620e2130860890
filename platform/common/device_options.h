// A device's setting as an option list, "HEAD[,KEY=VALUE...]" or "none", read through the
// device's own table of keys: each line names a key as it is written, the parser that fills
// the device's record from its value, and the help line a bad value's message gives as what
// was expected.
#pragma once

#include "options.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pcsim {

template <class Record> struct OptionField {
    OptionKey key;
    // Fills `record` from the value; false for a bad one. A parser may say what is wrong in
    // `why`; left empty, the message is that the help line was expected.
    bool (*parse)(std::string_view value, Record& record, std::string& why);
    std::string_view help;
};

// The table of a record: the head that names the device, and its keys. The record has a
// `present` flag, cleared by "none".
template <class Record> struct DeviceOptions {
    std::string_view head;
    std::span<const OptionField<Record>> fields;
};

// The parser of the plain case: a whole number in [Low, High], decimal or (as ports are
// written) hex, into a field of the record.
enum class Digits { Decimal, Hex };
template <class Record, auto Field, int64_t Low, int64_t High, Digits Base = Digits::Decimal>
bool ParseNumberField(std::string_view value, Record& record, std::string&) {
    const auto number =
        Base == Digits::Hex ? ParseHex(value, Low, High) : ParseInteger(value, Low, High);
    if (number)
        record.*Field = static_cast<std::remove_reference_t<decltype(record.*Field)>>(*number);
    return number.has_value();
}

// Reads `text` into `record` (which holds the defaults); on a bad item returns nullopt and a
// one-line `error` ("KEY=VALUE: expected ...", or what the option list's reader says).
template <class Record>
std::optional<Record> ParseDeviceOptions(const DeviceOptions<Record>& options,
                                         std::string_view text, Record record, std::string& error) {
    error.clear();
    std::vector<OptionKey> keys;
    for (const OptionField<Record>& field : options.fields)
        keys.push_back(field.key);
    const auto list = ParseOptionList(text, keys, false, "option", error);
    if (!list)
        return std::nullopt;
    if (list->head == "none") {
        if (!list->items.empty()) {
            error = "none takes no options";
            return std::nullopt;
        }
        record.present = false;
        return record;
    }
    if (list->head != options.head) {
        error = "expected none or " + std::string(options.head) + "[,OPTION...], not " +
                Quoted(list->head);
        return std::nullopt;
    }
    for (const OptionItem& item : list->items) {
        for (const OptionField<Record>& field : options.fields) {
            if (field.key.name() != item.key)
                continue;
            std::string why;
            if (!field.parse(item.value, record, why)) {
                error = item.key + "=" + item.value + ": " +
                        (why.empty() ? "expected " + std::string(field.help) : why);
                return std::nullopt;
            }
        }
    }
    return record;
}

} // namespace pcsim
