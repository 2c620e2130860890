// The pieces every PCSIM_* setting is read with: option lists ("HEAD[,KEY[=VALUE]...]"),
// whole numbers in a range (decimal, or hex for ports) and virtual seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pcsim {

// One key an option list accepts, written as the user writes it: "loop" takes no value,
// "ppm=N" takes one (the text after '=' only shows in messages).
struct OptionKey {
    std::string_view form;
    std::string_view name() const { return form.substr(0, form.find('=')); }
    bool takesValue() const { return form.find('=') != form.npos; }
};

struct OptionItem {
    std::string key;
    std::string value; // empty for a key without value
};

struct OptionList {
    std::string head;
    std::vector<OptionItem> items; // in the order given, each key at most once
    const OptionItem* find(std::string_view key) const;
};

// Splits `text` at commas into the head and its items. Every item must match one of `keys`
// (the key, and a value exactly when the key takes one) and come only once. With
// `headTakesCommas` the head runs up to the first item that starts with a known key, so a
// device name such as "hw:1,0" stays whole. On a bad item returns nullopt and a one-line
// `error` naming it; `noun` is what an item is called there ("modifier", "option").
std::optional<OptionList> ParseOptionList(std::string_view text, std::span<const OptionKey> keys,
                                          bool headTakesCommas, std::string_view noun,
                                          std::string& error);

// The message for an item that matches none of `keys`: "unknown NOUN 'ITEM' (expected ...)".
std::string UnknownItem(std::string_view item, std::span<const OptionKey> keys,
                        std::string_view noun);

// A value as messages show it: in double quotes, with quotes, backslashes and control
// characters escaped (a line end as \n), so that a message stays one line.
std::string Quoted(std::string_view text);
// Control characters escaped, nothing else: for a message whose values are not escaped yet.
std::string ControlsEscaped(std::string_view text);

// A decimal whole number in [low, high]; a sign is allowed only when `low` is negative.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t low, int64_t high);
// Hex digits without prefix ("220"), as ports are written, in [low, high].
std::optional<int64_t> ParseHex(std::string_view text, int64_t low, int64_t high);

// Virtual times are at most this many seconds (about 11.6 days), far inside the clock's range.
constexpr double MaxVirtualSeconds = 1e6;

// Decimal seconds: digits with an optional '.' and fraction digits, at most `high`.
std::optional<double> ParseSeconds(std::string_view text, double high = MaxVirtualSeconds);

} // namespace pcsim
