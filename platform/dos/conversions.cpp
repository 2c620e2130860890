// Text to numbers and back, and the random byte.
#include "machine.h"
#include "state.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace dos {

using detail::Dos;

// The two parsers skip leading spaces, scan the text once and return 0 with the result stored. On
// bad text they leave the caller's value alone and return a position counted from 1: "12a" gives
// 3, and text that stops too soon gives its length plus one. Trailing spaces count as bad text.
// The random byte alone keeps state between calls, in the Dos() object, and seeds it on first use.
int StrToInt(std::string_view text, int32_t& value) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    if (i < n && text[i] == '$') {
        ++i;
        for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            // A ninth hex digit is refused even after leading zeros, so v always fits 32 bits.
            if (digits == 8)
                return static_cast<int>(i + 1);
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            v = v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
        }
        // The sign is applied after this wrap, so -$FFFFFFFF gives 1.
        v = static_cast<int32_t>(static_cast<uint32_t>(v)); // $FFFFFFFF is -1
    } else {
        for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            v = v * 10 + (text[i] - '0');
            // One past INT32_MAX is let through because the sign is applied only at the end:
            // -2147483648 is valid. Testing after each digit also keeps v from overflowing.
            if (v > static_cast<int64_t>(INT32_MAX) + 1)
                return static_cast<int>(i + 1);
        }
        // Without a minus 2147483648 is too large; i is already past the last digit, so the
        // position is that digit's, 10.
        if (!negative && v > INT32_MAX)
            return static_cast<int>(i);
    }
    if (digits == 0 || i < n)
        return static_cast<int>(i + 1);
    value = static_cast<int32_t>(negative ? -v : v);
    return 0;
}

// The form is checked by hand first, since strtod alone would also take "inf", "nan" or hex.
// Digits are counted across the point, so "5." and ".5" both pass but "." does not.
int StrToReal(std::string_view text, double& value) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return static_cast<int>(i + 1);
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exp = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++exp;
        if (exp == 0)
            return static_cast<int>(i + 1);
    }
    if (i < n)
        return static_cast<int>(i + 1);
    // The copy gives strtod the terminating zero that a string_view need not have.
    const double v = std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
    if (std::isinf(v)) // well formed, but beyond a double: the position past the text
        return static_cast<int>(n + 1);
    value = v; // a value too small for a double is taken as what strtod gives: 0 or denormal
    return 0;
}

// Pads on the left and never cuts: 42 in width 5 gets three spaces, 12345 in width 3 stays whole.
std::string IntToStr(int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (width > 0 && digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
    return digits;
}

uint8_t RandomByte() {
    auto& d = Dos();
    if (!d.randomSeeded) { // seeded by the time of day, as the BIOS count gives it
        d.randomState = pcsim::CurrentMachine().tickCount() * 2654435761u + 0x9E3779B9u;
        // Zero would stay zero through every shift and xor below.
        if (d.randomState == 0)
            d.randomState = 1;
        d.randomSeeded = true;
    }
    uint32_t x = d.randomState; // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    d.randomState = x;
    return static_cast<uint8_t>(x >> 24);
}

} // namespace dos
