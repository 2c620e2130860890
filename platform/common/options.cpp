/*
 * Turns the text of settings into checked values and builds the messages for text that fails.
 * ParseOptionList cuts a list at its commas, matches the items against the caller's table of
 * OptionKey forms and hands back owned strings, so the result outlives the text. The number
 * parsers test the shape of the text first and leave conversion to std::from_chars, so a value is
 * taken whole or not at all. Nothing here keeps state between calls.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace pcsim {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// An empty text fails, though std::all_of alone would pass it; the number parsers rely on this to
// refuse a missing number.
bool AllOf(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

std::string Expected(std::span<const OptionKey> keys) {
    std::string list;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            list += i + 1 == keys.size() ? " or " : ", ";
        list += keys[i].form;
    }
    return list;
}

const OptionKey* KeyNamed(std::span<const OptionKey> keys, std::string_view name) {
    auto it = std::find_if(keys.begin(), keys.end(),
                           [name](const OptionKey& k) { return k.name() == name; });
    return it == keys.end() ? nullptr : &*it;
}

std::vector<std::string_view> SplitAtCommas(std::string_view text) {
    std::vector<std::string_view> items;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // With no comma left, comma is npos and substr stops at the end of the text. Even an empty
        // text gives one (empty) item, which lets ParseOptionList read items[0] unchecked.
        items.push_back(text.substr(start, comma - start));
        if (comma == text.npos)
            return items;
        start = comma + 1;
    }
}

} // namespace

const OptionItem* OptionList::find(std::string_view key) const {
    auto it = std::find_if(items.begin(), items.end(),
                           [key](const OptionItem& item) { return item.key == key; });
    return it == items.end() ? nullptr : &*it;
}

std::optional<OptionList> ParseOptionList(std::string_view text, std::span<const OptionKey> keys,
                                          bool headTakesCommas, std::string_view noun,
                                          std::string& error) {
    const std::vector<std::string_view> items = SplitAtCommas(text);
    auto keyOf = [](std::string_view item) { return item.substr(0, item.find('=')); };
    OptionList list;
    list.head = std::string(items[0]);
    size_t next = 1;
    // With the key "ppm=N", "hw:1,0,ppm=5" splits into "hw:1", "0" and "ppm=5"; "0" names no key,
    // so it goes back on the head with its comma.
    if (headTakesCommas) {
        for (; next < items.size() && !KeyNamed(keys, keyOf(items[next])); ++next)
            list.head += "," + std::string(items[next]);
    }
    for (; next < items.size(); ++next) {
        const std::string_view item = items[next];
        const size_t eq = item.find('=');
        const OptionKey* key = KeyNamed(keys, keyOf(item));
        // A known key in the wrong shape counts as unknown too, such as "cdrom=1" for the form
        // "cdrom". An '=' with nothing after it passes with an empty value, left to the caller to
        // judge.
        if (!key || key->takesValue() != (eq != item.npos)) {
            error = UnknownItem(item, keys, noun);
            return std::nullopt;
        }
        if (list.find(key->name())) {
            error = std::string(noun) + " '" + std::string(key->name()) + "' given twice";
            return std::nullopt;
        }
        list.items.push_back(
            {std::string(key->name()), eq == item.npos ? "" : std::string(item.substr(eq + 1))});
    }
    return list;
}

std::string UnknownItem(std::string_view item, std::span<const OptionKey> keys,
                        std::string_view noun) {
    return "unknown " + std::string(noun) + " '" + ControlsEscaped(item) + "' (expected " +
           Expected(keys) + ")";
}

namespace {

std::string Escaped(std::string_view text, bool controlsOnly) {
    std::string out;
    for (char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter would be negative and pass for control
        // characters below 0x20; as unsigned they are 0x80 and up and are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (!controlsOnly && (c == '"' || c == '\\')) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string Quoted(std::string_view text) {
    return "\"" + Escaped(text, false) + "\"";
}

// Text from Quoted comes out unchanged, as its control characters are escapes already and
// backslashes are left alone here.
std::string ControlsEscaped(std::string_view text) {
    return Escaped(text, true);
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t low, int64_t high) {
    std::string_view digits = text;
    if (low < 0 && !digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    // At most one sign was taken off, so "+-5" and a lone "-" fail here. Passing also proves that
    // text is not empty, which reading text[0] needs. The '+' is then skipped because from_chars
    // takes only a '-'.
    if (!AllOf(digits, IsDigit))
        return std::nullopt;
    int64_t value = 0;
    const char* first = text[0] == '+' ? text.data() + 1 : text.data();
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt; // too long for 64 bits, or out of range
    return value;
}

std::optional<int64_t> ParseHex(std::string_view text, int64_t low, int64_t high) {
    // Keeps out a '-', which from_chars would take, and a "0x" prefix, since x is no hex digit.
    if (!AllOf(text, IsHexDigit))
        return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(std::string_view text, double high) {
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // "2" and "2.5" pass; ".5", "2." and "1.2.3" do not. The test also keeps out "1e3", "inf" and
    // "-1", which from_chars would read.
    if (!AllOf(whole, IsDigit) || (dot != text.npos && !AllOf(text.substr(dot + 1), IsDigit)))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for a double is out of range here, as are the finite ones above `high`.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value > high)
        return std::nullopt;
    return value;
}

} // namespace pcsim
