// A digest of whole files for tests that pin long outputs to fixed values: FNV-1a, 64 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace toolkit_test {

inline uint64_t Fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// As the tests write expected values: 16 hex digits.
inline std::string DigestText(std::string_view bytes) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    return text;
}

} // namespace toolkit_test
