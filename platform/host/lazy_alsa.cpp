// The alsa-lib functions the sound output and the live input call, loaded on first use
// (lazy_library.h).
#include "lazy_library.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace {

// Defines functions under alsa-lib's own names, so code compiled against its header calls these,
// and each passes its arguments on to the library's function of that name. The first call made to
// any of them opens the library through one shared handle; each function then looks up its own
// symbol once and keeps the pointer for later calls. No function has to be called before the
// others on that account. Where the library or a symbol is not found, a call returns a fixed
// failure value, or simply returns if it is void.
constexpr char Alsa[] = "libasound.so.2";
// dlvsym matches this string exactly: a function looked up under a version it is not exported with
// gives nullptr, and its call then fails just as if the library were missing.
constexpr char V09[] = "ALSA_0.9";
// The two time_near setters take val and dir by pointer under this version. The library also
// exports an older form of them under ALSA_0.9 that takes val by value, so looking them up with
// V09 would pass a pointer where a number is expected.
constexpr char V09rc4[] = "ALSA_0.9.0rc4";
// Used for snd_pcm_status_get_htstamp, which is void: when its lookup fails it returns without
// writing to stamp, so the caller's record keeps what it held.
constexpr char V09rc8[] = "ALSA_0.9.0rc8";
// Negative like alsa-lib's own errors, so a test for a result below 0 catches it: -2 on Linux, in
// int and in the signed snd_pcm_sframes_t alike. In an unsigned result it would become a huge
// count, so the sizeof calls and snd_pcm_status_get_avail give 0 instead.
constexpr int Missing = -ENOENT;

} // namespace

// Without the library, its error text says so; every other call fails with -ENOENT.
extern "C" const char* snd_strerror(int errnum) {
    // Looked up once, on the first call. A failed lookup is kept too: a nullptr stays for the rest
    // of the run, even if the library is installed meanwhile.
    static const auto real =
        reinterpret_cast<decltype(&snd_strerror)>(pcsim::LazySymbol<Alsa>("snd_strerror", V09));
    // The fallback ignores the number: after snd_pcm_open has returned -2 for want of the library,
    // snd_strerror(-2) gives this text and not the one for ENOENT.
    return real ? real(errnum) : "libasound.so.2 cannot be loaded";
}

// The last two macro arguments must agree: the names passed on have to follow the order of the
// parameters, as the compiler cannot notice two swapped ones of the same type, such as buffer_size
// and period_size in snd_pcm_get_params.
PCSIM_LAZY_CALL(Alsa, int, snd_lib_error_set_handler, V09, Missing,
                (snd_lib_error_handler_t handler), (handler))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_open, V09, Missing,
                (snd_pcm_t * *pcm, const char* name, snd_pcm_stream_t stream, int mode),
                (pcm, name, stream, mode))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_close, V09, Missing, (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_prepare, V09, Missing, (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_start, V09, Missing, (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_drop, V09, Missing, (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_drain, V09, Missing, (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, snd_pcm_state_t, snd_pcm_state, V09, SND_PCM_STATE_DISCONNECTED,
                (snd_pcm_t * pcm), (pcm))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_wait, V09, Missing, (snd_pcm_t * pcm, int timeout),
                (pcm, timeout))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_recover, V09, Missing, (snd_pcm_t * pcm, int err, int silent),
                (pcm, err, silent))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_delay, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sframes_t* delayp), (pcm, delayp))
PCSIM_LAZY_CALL(Alsa, snd_pcm_sframes_t, snd_pcm_avail_update, V09, Missing, (snd_pcm_t * pcm),
                (pcm))
PCSIM_LAZY_CALL(Alsa, snd_pcm_sframes_t, snd_pcm_readi, V09, Missing,
                (snd_pcm_t * pcm, void* buffer, snd_pcm_uframes_t size), (pcm, buffer, size))
PCSIM_LAZY_CALL(Alsa, snd_pcm_sframes_t, snd_pcm_writei, V09, Missing,
                (snd_pcm_t * pcm, const void* buffer, snd_pcm_uframes_t size), (pcm, buffer, size))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_set_params, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                 unsigned int channels, unsigned int rate, int soft_resample, unsigned int latency),
                (pcm, format, access, channels, rate, soft_resample, latency))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_get_params, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_uframes_t* buffer_size, snd_pcm_uframes_t* period_size),
                (pcm, buffer_size, period_size))

// Hardware parameters (the alloca macro asks for the record's size first).
PCSIM_LAZY_CALL(Alsa, size_t, snd_pcm_hw_params_sizeof, V09, 0, (void), ())
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_any, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params), (pcm, params))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params), (pcm, params))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_rate_resample, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, unsigned int val),
                (pcm, params, val))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_access, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access),
                (pcm, params, access))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_format, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t val),
                (pcm, params, val))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_channels, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, unsigned int val),
                (pcm, params, val))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_rate, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, unsigned int val, int dir),
                (pcm, params, val, dir))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_buffer_time_near, V09rc4, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir),
                (pcm, params, val, dir))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_hw_params_set_period_time_near, V09rc4, Missing,
                (snd_pcm_t * pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir),
                (pcm, params, val, dir))

// Software parameters.
PCSIM_LAZY_CALL(Alsa, size_t, snd_pcm_sw_params_sizeof, V09, 0, (void), ())
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params_current, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params), (pcm, params))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params), (pcm, params))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params_set_start_threshold, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val),
                (pcm, params, val))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params_set_avail_min, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val),
                (pcm, params, val))

// The capture's position and its time (the live input's device clock).
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_status_malloc, V09, Missing, (snd_pcm_status_t * *status),
                (status))
PCSIM_LAZY_CALL(Alsa, void, snd_pcm_status_free, V09, void(), (snd_pcm_status_t * status), (status))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_status, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_status_t* status), (pcm, status))
PCSIM_LAZY_CALL(Alsa, snd_pcm_uframes_t, snd_pcm_status_get_avail, V09, 0,
                (const snd_pcm_status_t* status), (status))
PCSIM_LAZY_CALL(Alsa, void, snd_pcm_status_get_htstamp, V09rc8, void(),
                (const snd_pcm_status_t* status, snd_htimestamp_t* stamp), (status, stamp))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params_set_tstamp_mode, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params, snd_pcm_tstamp_t mode),
                (pcm, params, mode))
PCSIM_LAZY_CALL(Alsa, int, snd_pcm_sw_params_set_tstamp_type, V09, Missing,
                (snd_pcm_t * pcm, snd_pcm_sw_params_t* params, snd_pcm_tstamp_type_t type),
                (pcm, params, type))
