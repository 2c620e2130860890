// alsa-lib prints its own lines for a device that cannot be opened or set up; the caller's
// one line says it all. Its error handler is the process's, shared by the output's thread
// and the capture's open, so one guard at a time holds it.
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>

namespace pcsim {

class QuietAlsaErrors {
  public:
    QuietAlsaErrors() : lock_(Mutex()) { snd_lib_error_set_handler(&Quiet); }
    ~QuietAlsaErrors() { snd_lib_error_set_handler(nullptr); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;

  private:
    static void Quiet(const char*, int, const char*, int, const char*, ...) {}
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> lock_;
};

} // namespace pcsim
