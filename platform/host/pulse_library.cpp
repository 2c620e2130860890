/*
 * Opens libpulse on the first call and fills a table of function pointers from it, while other
 * callers wait in call_once. The outcome is kept for the process: a failure is not tried again,
 * and later calls get the same error text.
 */
#include "pulse_library.h"

#include <dlfcn.h>

#include <mutex>

namespace pcsim {

const PulseLibrary* LoadPulse(std::string& error) {
    static std::once_flag once;
    static PulseLibrary library;
    static std::string failure;
    std::call_once(once, [] {
        void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = std::string("the sound server's client library is not installed (") +
                      dlerror() + ")";
            return;
        }
#define PCSIM_PULSE_LOAD(name)                                                                     \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                      \
    if (!library.name) {                                                                           \
        failure = "the sound server's client library lacks " #name;                                \
        return;                                                                                    \
    }
        // The first name not found returns from the lambda, leaving the table partly filled; the
        // failure text then keeps it from callers.
        PCSIM_PULSE_FUNCTIONS(PCSIM_PULSE_LOAD)
#undef PCSIM_PULSE_LOAD
    });
    error = failure;
    return failure.empty() ? &library : nullptr;
}

} // namespace pcsim
