// The libsamplerate functions the sound output's resampler calls, loaded on first use
// (lazy_library.h).
#include "lazy_library.h"

#include <samplerate.h>

namespace {

constexpr char Samplerate[] = "libsamplerate.so.0";
constexpr char V00[] = "libsamplerate.so.0.0";
constexpr char V01[] = "libsamplerate.so.0.1";
constexpr int Missing = -1; // not one of the library's own error numbers

} // namespace

// Without the library, no converter is made and the error text says why.
extern "C" SRC_STATE* src_new(int converter_type, int channels, int* error) {
    static const auto real =
        reinterpret_cast<decltype(&src_new)>(pcsim::LazySymbol<Samplerate>("src_new", V00));
    if (real)
        return real(converter_type, channels, error);
    if (error)
        *error = Missing;
    return nullptr;
}

extern "C" const char* src_strerror(int error) {
    static const auto real = reinterpret_cast<decltype(&src_strerror)>(
        pcsim::LazySymbol<Samplerate>("src_strerror", V00));
    return real && error != Missing ? real(error) : "libsamplerate.so.0 cannot be loaded";
}

PCSIM_LAZY_CALL(Samplerate, SRC_STATE*, src_delete, V00, nullptr, (SRC_STATE * state), (state))
PCSIM_LAZY_CALL(Samplerate, int, src_process, V00, Missing, (SRC_STATE * state, SRC_DATA* data),
                (state, data))
PCSIM_LAZY_CALL(Samplerate, int, src_reset, V00, Missing, (SRC_STATE * state), (state))
PCSIM_LAZY_CALL(Samplerate, void, src_short_to_float_array, V01, ,
                (const short* in, float* out, int len), (in, out, len))
PCSIM_LAZY_CALL(Samplerate, void, src_float_to_short_array, V01, ,
                (const float* in, short* out, int len), (in, out, len))
