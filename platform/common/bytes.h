// Little-endian fields of stored formats (WAV headers, boot sectors).
#pragma once

#include <cstdint>

namespace pcsim {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
    return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

} // namespace pcsim
