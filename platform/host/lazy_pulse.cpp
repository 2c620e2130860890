// The libpulse functions the live input's sound-server source calls, loaded on first use
// (lazy_library.h): libpulse and the libraries it needs are some thirty, which a program's
// start should not pay for.
#include "platform/host/lazy_library.h"

#include <pulse/pulseaudio.h>

namespace {

// Stands in for libpulse's main loop, context and stream functions under their own names, passing
// each call on to the library once its symbol is found. The array is a template argument, so it
// selects a handle of its own, apart from the one for ALSA; the first call opens it and the later
// lookups share it. Each function falls back by itself, with a value of the kind its caller
// already checks: a null object, a negative result or a failed state.
constexpr char Pulse[] = "libpulse.so.0";
constexpr char V0[] = "PULSE_0";
// Below 0, as libpulse reports failure from its int calls. pa_context_errno is the exception: its
// result is an error code, not a status, so it falls back to PA_ERR_NOTSUPPORTED.
constexpr int Missing = -1;

} // namespace

// Without the library, its error text says so; a main loop cannot be made, so nothing else
// is reached.
extern "C" const char* pa_strerror(int error) {
    // The type comes from the header's declaration, so the cast follows the signature defined
    // here.
    static const auto real =
        reinterpret_cast<decltype(&pa_strerror)>(pcsim::LazySymbol<Pulse>("pa_strerror", V0));
    // This needs no context or main loop, so it can explain a failure when
    // pa_threaded_mainloop_new has returned nullptr.
    return real ? real(error) : "libpulse.so.0 cannot be loaded";
}

// The void functions below pass void() as their failure value, because the macro writes a return
// with an expression and C++ accepts one of type void there. The state getters fall back to
// FAILED, an end state, so code waiting for a connection does not take a missing function for one
// still in progress.
PCSIM_LAZY_CALL(Pulse, pa_threaded_mainloop*, pa_threaded_mainloop_new, V0, nullptr, (void), ())
PCSIM_LAZY_CALL(Pulse, void, pa_threaded_mainloop_free, V0, void(), (pa_threaded_mainloop * m), (m))
PCSIM_LAZY_CALL(Pulse, int, pa_threaded_mainloop_start, V0, Missing, (pa_threaded_mainloop * m),
                (m))
PCSIM_LAZY_CALL(Pulse, void, pa_threaded_mainloop_stop, V0, void(), (pa_threaded_mainloop * m), (m))
PCSIM_LAZY_CALL(Pulse, void, pa_threaded_mainloop_lock, V0, void(), (pa_threaded_mainloop * m), (m))
PCSIM_LAZY_CALL(Pulse, void, pa_threaded_mainloop_unlock, V0, void(), (pa_threaded_mainloop * m),
                (m))
PCSIM_LAZY_CALL(Pulse, pa_mainloop_api*, pa_threaded_mainloop_get_api, V0, nullptr,
                (pa_threaded_mainloop * m), (m))

PCSIM_LAZY_CALL(Pulse, pa_context*, pa_context_new, V0, nullptr,
                (pa_mainloop_api * mainloop, const char* name), (mainloop, name))
PCSIM_LAZY_CALL(Pulse, int, pa_context_connect, V0, Missing,
                (pa_context * c, const char* server, pa_context_flags_t flags,
                 const pa_spawn_api* api),
                (c, server, flags, api))
PCSIM_LAZY_CALL(Pulse, void, pa_context_disconnect, V0, void(), (pa_context * c), (c))
PCSIM_LAZY_CALL(Pulse, int, pa_context_errno, V0, PA_ERR_NOTSUPPORTED, (const pa_context* c), (c))
PCSIM_LAZY_CALL(Pulse, pa_context_state_t, pa_context_get_state, V0, PA_CONTEXT_FAILED,
                (const pa_context* c), (c))
PCSIM_LAZY_CALL(Pulse, void, pa_context_set_state_callback, V0, void(),
                (pa_context * c, pa_context_notify_cb_t cb, void* userdata), (c, cb, userdata))
PCSIM_LAZY_CALL(Pulse, void, pa_context_unref, V0, void(), (pa_context * c), (c))

PCSIM_LAZY_CALL(Pulse, pa_stream*, pa_stream_new, V0, nullptr,
                (pa_context * c, const char* name, const pa_sample_spec* ss,
                 const pa_channel_map* map),
                (c, name, ss, map))
PCSIM_LAZY_CALL(Pulse, int, pa_stream_connect_record, V0, Missing,
                (pa_stream * s, const char* dev, const pa_buffer_attr* attr,
                 pa_stream_flags_t flags),
                (s, dev, attr, flags))
PCSIM_LAZY_CALL(Pulse, int, pa_stream_disconnect, V0, Missing, (pa_stream * s), (s))
PCSIM_LAZY_CALL(Pulse, int, pa_stream_drop, V0, Missing, (pa_stream * p), (p))
PCSIM_LAZY_CALL(Pulse, pa_stream_state_t, pa_stream_get_state, V0, PA_STREAM_FAILED,
                (const pa_stream* p), (p))
PCSIM_LAZY_CALL(Pulse, int, pa_stream_peek, V0, Missing,
                (pa_stream * p, const void** data, size_t* nbytes), (p, data, nbytes))
PCSIM_LAZY_CALL(Pulse, void, pa_stream_set_read_callback, V0, void(),
                (pa_stream * p, pa_stream_request_cb_t cb, void* userdata), (p, cb, userdata))
PCSIM_LAZY_CALL(Pulse, void, pa_stream_set_state_callback, V0, void(),
                (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))
PCSIM_LAZY_CALL(Pulse, void, pa_stream_unref, V0, void(), (pa_stream * s), (s))
PCSIM_LAZY_CALL(Pulse, size_t, pa_usec_to_bytes, V0, 0, (pa_usec_t t, const pa_sample_spec* spec),
                (t, spec))
