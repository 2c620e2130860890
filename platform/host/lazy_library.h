// Shared libraries opened on their first use, not at the program's start: most runs never
// play or capture sound, and loading the sound libraries up front was a good part of every
// start. The functions the toolkit calls are defined in the program itself (lazy_alsa.cpp,
// lazy_samplerate.cpp); each looks up the library's own function, of the symbol version the
// linker would have bound, on its first call. A library that cannot be loaded makes the
// calls fail as the library reports failures, and says so in its error text.
#pragma once

#include <dlfcn.h>

namespace pcsim {

// The library's handle, opened once (thread-safe as a local static); nullptr when missing.
template <const char* Soname> void* LazyLibraryHandle() {
    static void* const handle = dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <const char* Soname> void* LazySymbol(const char* name, const char* version) {
    void* handle = LazyLibraryHandle<Soname>();
    return handle ? dlvsym(handle, name, version) : nullptr;
}

} // namespace pcsim

// Defines the library function `name` (declared by the library's header, which checks the
// signature) as a call through the looked-up pointer; `failure` is returned without one.
#define PCSIM_LAZY_CALL(soname, Result, name, version, failure, params, args)                      \
    extern "C" Result name params {                                                                \
        static const auto real =                                                                   \
            reinterpret_cast<decltype(&name)>(pcsim::LazySymbol<soname>(#name, version));          \
        if (!real)                                                                                 \
            return failure;                                                                        \
        return real args;                                                                          \
    }
