// Live S/PDIF capture as a client of the sound server (PulseAudio, or PipeWire through its
// pulse server): a record stream on libpulse's threaded main loop. Its thread hands each
// fragment (about 10 ms; PipeWire gives its quanta) to the capture's ring with the time it
// came and the frames the stream gave in all; a hole the server reports is counted as
// dropped, and so is a shortfall against the device's timeline.
#include "live_capture.h"
#include "options.h"
#include "pulse_library.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace pcsim {

namespace {

constexpr unsigned FragmentMicroseconds = 10000;

// The library once a source has loaded it (open() does first).
const PulseLibrary& Pa() {
    std::string ignored;
    return *LoadPulse(ignored);
}
constexpr auto ConnectLimit = std::chrono::seconds(5);

class PulseSource : public LiveCapture {
  public:
    PulseSource(const std::string& name, int rate)
        : LiveCapture("pulse source " + (name.empty() ? std::string("(default)") : Quoted(name)),
                      rate),
          name_(name) {}
    ~PulseSource() override { close(); }
    PulseSource(const PulseSource&) = delete;
    PulseSource& operator=(const PulseSource&) = delete;

    // Connects and starts the stream; false with `error` set when it cannot.
    bool open(std::string& error) {
        std::string missing;
        if (!LoadPulse(missing)) {
            error = what() + ": " + missing;
            return false;
        }
        loop_ = Pa().pa_threaded_mainloop_new();
        if (!loop_) {
            error = what() + ": cannot start libpulse's main loop";
            return false;
        }
        context_ =
            Pa().pa_context_new(Pa().pa_threaded_mainloop_get_api(loop_), "pcsim S/PDIF input");
        if (!context_ || Pa().pa_threaded_mainloop_start(loop_) < 0) {
            error = what() + ": cannot start libpulse's main loop";
            return false;
        }
        Pa().pa_threaded_mainloop_lock(loop_);
        bool ok =
            Pa().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            waitFor([this] {
                const pa_context_state_t state = Pa().pa_context_get_state(context_);
                return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
            });
        if (!ok) {
            error = what() + ": cannot connect to the sound server (" +
                    Pa().pa_strerror(Pa().pa_context_errno(context_)) + ")";
            Pa().pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate()), 2};
        stream_ = Pa().pa_stream_new(context_, "S/PDIF input", &spec, nullptr);
        const uint32_t fragment =
            static_cast<uint32_t>(Pa().pa_usec_to_bytes(FragmentMicroseconds, &spec));
        const pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), fragment};
        ok = stream_ != nullptr;
        if (ok) {
            Pa().pa_stream_set_read_callback(stream_, &PulseSource::Readable, this);
            ok = Pa().pa_stream_connect_record(stream_, name_.empty() ? nullptr : name_.c_str(),
                                               &attr, PA_STREAM_ADJUST_LATENCY) >= 0 &&
                 waitFor([this] {
                     const pa_stream_state_t state = Pa().pa_stream_get_state(stream_);
                     return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
                 });
        }
        if (!ok) {
            error = what() + ": cannot record 16-bit stereo at " + std::to_string(rate()) + " (" +
                    Pa().pa_strerror(Pa().pa_context_errno(context_)) + ")";
            Pa().pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        // From now on a failed context or stream ends the capture.
        Pa().pa_context_set_state_callback(context_, &PulseSource::StateChanged, this);
        Pa().pa_stream_set_state_callback(stream_, &PulseSource::StateChanged, this);
        Pa().pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    std::string close() override {
        if (!loop_)
            return {};
        bool closed = true;
        if (context_) {
            Pa().pa_threaded_mainloop_lock(loop_);
            if (stream_) {
                Pa().pa_stream_set_read_callback(stream_, nullptr, nullptr);
                Pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
                if (Pa().pa_stream_get_state(stream_) == PA_STREAM_READY)
                    Pa().pa_stream_disconnect(stream_);
                Pa().pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            Pa().pa_context_set_state_callback(context_, nullptr, nullptr);
            Pa().pa_context_disconnect(context_);
            Pa().pa_context_unref(context_);
            context_ = nullptr;
            Pa().pa_threaded_mainloop_unlock(loop_);
        }
        // The loop's thread only polls the socket now: it ends at once.
        closed =
            CloseWithin([loop = loop_] { Pa().pa_threaded_mainloop_stop(loop); }, CloseSeconds);
        if (closed)
            Pa().pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        finish({});
        return silenceNote(closed);
    }

  private:
    // With the loop locked: waits (up to ConnectLimit) until `state()` is 1 (ready); false
    // when it is -1 (failed) or does not come.
    template <typename State> bool waitFor(State state) {
        const auto until = Clock::now() + ConnectLimit;
        while (true) {
            const int now = state();
            if (now != 0 || Clock::now() >= until)
                return now > 0;
            Pa().pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Pa().pa_threaded_mainloop_lock(loop_);
        }
    }

    static void StateChanged(pa_context* context, void* self) {
        if (!PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context)))
            static_cast<PulseSource*>(self)->failed();
    }
    static void StateChanged(pa_stream* stream, void* self) {
        if (!PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(stream)))
            static_cast<PulseSource*>(self)->failed();
    }
    void failed() {
        finish(what() + ": capture failed (" + Pa().pa_strerror(Pa().pa_context_errno(context_)) +
               ")");
    }

    static void Readable(pa_stream* stream, size_t, void* self) {
        static_cast<PulseSource*>(self)->take(stream);
    }
    // On the loop's thread: every fragment the stream holds.
    void take(pa_stream* stream) {
        const void* data = nullptr;
        size_t bytes = 0;
        while (Pa().pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            const size_t frames = bytes / 4;
            given_ += frames;
            if (data)
                store(static_cast<const int16_t*>(data), frames, Clock::now(), given_);
            else
                dropped(frames); // a hole the server left in the stream
            Pa().pa_stream_drop(stream);
        }
    }

    std::string name_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    uint64_t given_ = 0;
};

} // namespace

std::unique_ptr<SignalSource> OpenPulseSource(const std::string& source, int rate,
                                              std::string& error) {
    auto capture = std::make_unique<PulseSource>(source, rate);
    if (!capture->open(error))
        return nullptr;
    return capture;
}

} // namespace pcsim
