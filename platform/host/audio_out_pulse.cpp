// A sound server (PulseAudio, or PipeWire through pipewire-pulse) as the host output's device,
// through libpulse's asynchronous API on its threaded main loop. The server holds the delay:
// the stream's buffer attributes (tlength, minreq, prebuf) are set for it, and the player's
// thread hands frames over as the server asks for them.
//
// libpulse and its dependencies cost every program's start several milliseconds, so the
// library is loaded when a stream is first opened, not linked.
#include "audio_out_device.h"
#include "options.h"
#include "pulse_library.h"

#include <pulse/pulseaudio.h>

#include <errno.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

namespace pcsim {

namespace {

// The server's buffer for a paced stream: what it holds in all (the sink's latency within
// it), what it asks for at a time, and started once full. A graph that runs in larger
// quanta (PipeWire's with another client) gets a larger buffer from the server.
constexpr double PacedTargetSeconds = 0.030;
constexpr double PacedRequestSeconds = 0.010;
constexpr double UnpacedTargetSeconds = 0.100;
constexpr double UnpacedRequestSeconds = 0.020;
constexpr double ConnectSeconds = 2;  // a server that does not answer by then is not used
constexpr double ReportSeconds = 0.2; // the server's read position is asked for this often

class PulseDevice : public PlaybackDevice {
  public:
    explicit PulseDevice(std::string sink) : sink_(std::move(sink)) {}
    ~PulseDevice() override { close(false); }

    std::string label() const override {
        return sink_.empty() ? "sound server" : "sound server sink " + Quoted(sink_);
    }

    bool open(int rate, bool paced, size_t& buffer, size_t& period, std::string& error) override {
        pa_ = LoadPulse(error);
        if (!pa_) {
            error = label() + ": " + error;
            return false;
        }
        rate_ = rate;
        loop_ = pa_->pa_threaded_mainloop_new();
        if (!loop_ || pa_->pa_threaded_mainloop_start(loop_) < 0) {
            error = label() + ": the client library's main loop does not start";
            if (loop_)
                pa_->pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
        pa_->pa_threaded_mainloop_lock(loop_);
        const bool opened = connect(paced, buffer, period, error);
        pa_->pa_threaded_mainloop_unlock(loop_);
        if (!opened)
            close(false);
        return opened;
    }

    Wrote write(const int16_t* frames, size_t count, size_t& taken, std::string& error) override {
        taken = 0;
        pa_->pa_threaded_mainloop_lock(loop_);
        Wrote result = Wrote::Some;
        while (true) {
            if (!working()) {
                error = label() + ": " + why();
                result = Wrote::Failed;
                break;
            }
            const size_t room = pa_->pa_stream_writable_size(stream_) / 4;
            if (room > 0 && room != static_cast<size_t>(-1) / 4) {
                const size_t n = std::min(room, count);
                if (pa_->pa_stream_write(stream_, frames, 4 * n, nullptr, 0, PA_SEEK_RELATIVE) <
                    0) {
                    error = label() + ": " + why();
                    result = Wrote::Failed;
                } else {
                    taken = n;
                }
                break;
            }
            pa_->pa_threaded_mainloop_wait(loop_);
        }
        pa_->pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    // What the server holds of the stream, from its last report of its read position (asked
    // for anew when ReportSeconds old) carried on at the stream's rate, and the sink's own latency.
    // libpulse's own estimate drifts far from it on a PipeWire graph with another client.
    // After the server ran dry, once 0: a gap. The server starts the stream again by itself
    // once its buffer is full, so a write never runs dry.
    bool delay(long& frames) override {
        pa_->pa_threaded_mainloop_lock(loop_);
        const bool underflow = underflow_;
        underflow_ = false;
        const pa_timing_info* t = pa_->pa_stream_get_timing_info(stream_);
        const bool known = t && !t->read_index_corrupt && !t->write_index_corrupt;
        double buffered = 0, since = 0;
        if (known) {
            timeval now{};
            gettimeofday(&now, nullptr);
            since = static_cast<double>(now.tv_sec - t->timestamp.tv_sec) +
                    static_cast<double>(now.tv_usec - t->timestamp.tv_usec) / 1e6;
            buffered = static_cast<double>(t->write_index - t->read_index) / 4 -
                       (t->playing ? std::max(since, 0.0) * rate_ : 0);
            buffered = std::max(buffered, 0.0) + static_cast<double>(t->sink_usec) * rate_ / 1e6;
        }
        if (!updating_ && (!known || since >= ReportSeconds)) {
            if (pa_operation* op = pa_->pa_stream_update_timing_info(stream_, &Updated, this)) {
                updating_ = true;
                pa_->pa_operation_unref(op);
            }
        }
        pa_->pa_threaded_mainloop_unlock(loop_);
        frames = static_cast<long>(buffered);
        if (underflow)
            frames = 0;
        return known || underflow;
    }

    bool ranDry() override {
        pa_->pa_threaded_mainloop_lock(loop_);
        const bool dry = underflow_;
        pa_->pa_threaded_mainloop_unlock(loop_);
        return dry;
    }

    // The server starts the stream again by itself once its buffer is full.
    bool prepare() override {
        pa_->pa_threaded_mainloop_lock(loop_);
        underflow_ = false;
        const bool ok = working();
        pa_->pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    void close(bool drain) override {
        if (!loop_)
            return;
        pa_->pa_threaded_mainloop_lock(loop_);
        if (stream_ && drain && working()) {
            if (pa_operation* op = pa_->pa_stream_drain(stream_, &Drained, this)) {
                while (pa_->pa_operation_get_state(op) == PA_OPERATION_RUNNING && working())
                    pa_->pa_threaded_mainloop_wait(loop_);
                pa_->pa_operation_unref(op);
            }
        }
        if (stream_) {
            pa_->pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_->pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_->pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_->pa_stream_disconnect(stream_);
            pa_->pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_->pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_->pa_context_disconnect(context_);
            pa_->pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_->pa_threaded_mainloop_unlock(loop_);
        pa_->pa_threaded_mainloop_stop(loop_);
        pa_->pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

  private:
    static void Signal(void* self) {
        auto* d = static_cast<PulseDevice*>(self);
        d->pa_->pa_threaded_mainloop_signal(d->loop_, 0);
    }
    static void ContextState(pa_context*, void* self) { Signal(self); }
    static void StreamState(pa_stream*, void* self) { Signal(self); }
    static void Writable(pa_stream*, size_t, void* self) { Signal(self); }
    static void Drained(pa_stream*, int, void* self) { Signal(self); }
    static void Updated(pa_stream*, int, void* self) {
        static_cast<PulseDevice*>(self)->updating_ = false;
    }
    static void Underflow(pa_stream*, void* self) {
        static_cast<PulseDevice*>(self)->underflow_ = true;
        Signal(self);
    }
    static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseDevice*>(self)->timedOut_ = true;
        Signal(self);
    }

    // Under the loop's lock: the context and the stream have not failed.
    bool working() const {
        return context_ && PA_CONTEXT_IS_GOOD(pa_->pa_context_get_state(context_)) &&
               (!stream_ || PA_STREAM_IS_GOOD(pa_->pa_stream_get_state(stream_)));
    }
    std::string why() const {
        const int code = context_ ? pa_->pa_context_errno(context_) : PA_ERR_UNKNOWN;
        return pa_->pa_strerror(code != PA_OK ? code : PA_ERR_CONNECTIONTERMINATED);
    }

    // Under the loop's lock: waits until `done`, or until `seconds` have passed (false).
    bool waitFor(const std::function<bool()>& done, double seconds) {
        pa_mainloop_api* api = pa_->pa_threaded_mainloop_get_api(loop_);
        timeval until{};
        gettimeofday(&until, nullptr);
        const auto micro = static_cast<long>(seconds * 1e6) + until.tv_usec;
        until.tv_sec += micro / 1000000;
        until.tv_usec = micro % 1000000;
        timedOut_ = false;
        pa_time_event* timer = api->time_new(api, &until, &TimedOut, this);
        while (!done() && !timedOut_)
            pa_->pa_threaded_mainloop_wait(loop_);
        if (timer)
            api->time_free(timer);
        return done();
    }

    // Under the loop's lock: the context, then the stream, ready to play.
    bool connect(bool paced, size_t& buffer, size_t& period, std::string& error) {
        pa_mainloop_api* api = pa_->pa_threaded_mainloop_get_api(loop_);
        context_ = pa_->pa_context_new(api, program_invocation_short_name);
        if (!context_) {
            error = label() + ": the client library cannot make a context";
            return false;
        }
        pa_->pa_context_set_state_callback(context_, &ContextState, this);
        if (pa_->pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = label() + ": " + why();
            return false;
        }
        const auto contextSettled = [this] {
            const pa_context_state_t s = pa_->pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        };
        if (!waitFor(contextSettled, ConnectSeconds)) {
            error = label() + ": no answer";
            return false;
        }
        if (pa_->pa_context_get_state(context_) != PA_CONTEXT_READY) {
            error = label() + ": " + why();
            return false;
        }
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate_), 2};
        stream_ = pa_->pa_stream_new(context_, "sound", &spec, nullptr);
        if (!stream_) {
            error = label() + ": " + why();
            return false;
        }
        pa_->pa_stream_set_state_callback(stream_, &StreamState, this);
        pa_->pa_stream_set_write_callback(stream_, &Writable, this);
        pa_->pa_stream_set_underflow_callback(stream_, &Underflow, this);
        const auto bytes = [&](double seconds) {
            return static_cast<uint32_t>(rate_ * seconds) * 4;
        };
        pa_buffer_attr attr{};
        attr.tlength = bytes(paced ? PacedTargetSeconds : UnpacedTargetSeconds);
        attr.minreq = bytes(paced ? PacedRequestSeconds : UnpacedRequestSeconds);
        attr.prebuf = attr.tlength;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_->pa_stream_connect_playback(stream_, sink_.empty() ? nullptr : sink_.c_str(), &attr,
                                            flags, nullptr, nullptr) < 0) {
            error = label() + ": " + why();
            return false;
        }
        const auto streamSettled = [this] {
            const pa_stream_state_t s = pa_->pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || !working();
        };
        if (!waitFor(streamSettled, ConnectSeconds)) {
            error = label() + ": no answer";
            return false;
        }
        if (pa_->pa_stream_get_state(stream_) != PA_STREAM_READY) {
            error = label() + ": " + why();
            return false;
        }
        // What the server granted.
        const pa_buffer_attr* got = pa_->pa_stream_get_buffer_attr(stream_);
        buffer = (got ? got->tlength : attr.tlength) / 4;
        period = std::max<size_t>((got ? got->minreq : attr.minreq) / 4, 32);
        return true;
    }

    const std::string sink_; // empty: the server's default
    const PulseLibrary* pa_ = nullptr;
    int rate_ = 0;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Set on the loop's thread, read under its lock.
    bool underflow_ = false;
    bool timedOut_ = false;
    bool updating_ = false; // a timing update is asked for
};

// The server's default sink when a server answers; ALSA's default device otherwise.
class DefaultDevice : public PlaybackDevice {
  public:
    std::string label() const override { return chosen_ ? chosen_->label() : "sound output"; }
    bool open(int rate, bool paced, size_t& buffer, size_t& period, std::string& error) override {
        chosen_ = MakePulseDevice("");
        if (chosen_->open(rate, paced, buffer, period, error))
            return true;
        chosen_ = MakeAlsaDevice("default");
        error.clear();
        return chosen_->open(rate, paced, buffer, period, error);
    }
    Wrote write(const int16_t* frames, size_t count, size_t& taken, std::string& error) override {
        return chosen_->write(frames, count, taken, error);
    }
    bool delay(long& frames) override { return chosen_->delay(frames); }
    bool ranDry() override { return chosen_->ranDry(); }
    bool prepare() override { return chosen_->prepare(); }
    void close(bool drain) override { chosen_->close(drain); }

  private:
    std::unique_ptr<PlaybackDevice> chosen_;
};

} // namespace

std::unique_ptr<PlaybackDevice> MakePulseDevice(const std::string& sink) {
    return std::make_unique<PulseDevice>(sink);
}

std::unique_ptr<PlaybackDevice> MakeDefaultDevice() {
    return std::make_unique<DefaultDevice>();
}

} // namespace pcsim
