// libpulse, opened when a sound-server stream first opens, not at every program's start:
// the library and the thirty it needs would cost every start.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace pcsim {

// The library's functions the sound-server output and input call, each looked up by name.
#define PCSIM_PULSE_FUNCTIONS(X)                                                                   \
    X(pa_threaded_mainloop_new)                                                                    \
    X(pa_threaded_mainloop_free)                                                                   \
    X(pa_threaded_mainloop_start)                                                                  \
    X(pa_threaded_mainloop_stop)                                                                   \
    X(pa_threaded_mainloop_lock)                                                                   \
    X(pa_threaded_mainloop_unlock)                                                                 \
    X(pa_threaded_mainloop_wait)                                                                   \
    X(pa_threaded_mainloop_signal)                                                                 \
    X(pa_threaded_mainloop_get_api)                                                                \
    X(pa_context_new)                                                                              \
    X(pa_context_unref)                                                                            \
    X(pa_context_connect)                                                                          \
    X(pa_context_disconnect)                                                                       \
    X(pa_context_get_state)                                                                        \
    X(pa_context_set_state_callback)                                                               \
    X(pa_context_errno)                                                                            \
    X(pa_stream_new)                                                                               \
    X(pa_stream_unref)                                                                             \
    X(pa_stream_connect_playback)                                                                  \
    X(pa_stream_disconnect)                                                                        \
    X(pa_stream_get_state)                                                                         \
    X(pa_stream_set_state_callback)                                                                \
    X(pa_stream_set_write_callback)                                                                \
    X(pa_stream_set_underflow_callback)                                                            \
    X(pa_stream_writable_size)                                                                     \
    X(pa_stream_write)                                                                             \
    X(pa_stream_get_buffer_attr)                                                                   \
    X(pa_stream_drain)                                                                             \
    X(pa_stream_get_timing_info)                                                                   \
    X(pa_stream_update_timing_info)                                                                \
    X(pa_operation_unref)                                                                          \
    X(pa_operation_get_state)                                                                      \
    X(pa_stream_connect_record)                                                                    \
    X(pa_stream_peek)                                                                              \
    X(pa_stream_drop)                                                                              \
    X(pa_stream_set_read_callback)                                                                 \
    X(pa_usec_to_bytes)                                                                            \
    X(pa_strerror)

// One pointer per name in PCSIM_PULSE_FUNCTIONS, each called like the function it stands for. The
// pointers start null, and LoadPulse hands the table out only when all of them were found, so
// callers need not check them one by one. A new function needs just its line in the list, since
// both the member here and its lookup in LoadPulse are made from it. It also becomes a
// requirement: a library without that function then fails to load as a whole, even for a stream
// that would not call it.
struct PulseLibrary {
// The type comes from libpulse's own header, so a pointer cannot drift from its declaration:
// pa_strerror becomes a pointer to a function that takes an int and returns const char*. The
// leading :: is needed because the member has the function's name and would otherwise hide it.
// decltype does not evaluate its operand, so naming the function here does not make the program
// link against libpulse. The semicolon belongs to the macro, as the list puts nothing between its
// entries.
#define PCSIM_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    // The list's order does not matter to the lookups, which go by name; it only decides which
    // missing function is reported first. The list macro stays defined for LoadPulse to expand
    // again, while the helper is dropped right after its use.
    PCSIM_PULSE_FUNCTIONS(PCSIM_PULSE_POINTER)
#undef PCSIM_PULSE_POINTER
};

// The library, loaded once for the process; nullptr with `error` when it cannot be.
const PulseLibrary* LoadPulse(std::string& error);

} // namespace pcsim
