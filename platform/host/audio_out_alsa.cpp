// The host's sound device through ALSA: a small playback thread fed through a bounded queue.
#include "platform/host/audio_out.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pcsim {

namespace {

constexpr unsigned PeriodMicroseconds = 20000;
constexpr unsigned BufferMicroseconds = 100000;
constexpr double QueueSeconds = 0.5;   // the queue between the writer and the thread
constexpr double TargetSeconds = 0.12; // queue plus device buffer, in real time
constexpr double BandSeconds = 0.02;

class AlsaAudioOut : public AudioOut {
  public:
    AlsaAudioOut(snd_pcm_t* pcm, std::string device, int rate, AudioOutTiming timing,
                 snd_pcm_uframes_t period)
        : pcm_(pcm), device_(std::move(device)), rate_(rate),
          paced_(timing == AudioOutTiming::Paced), period_(period),
          queue_(2 * static_cast<size_t>(rate * QueueSeconds)),
          control_(rate, TargetSeconds, BandSeconds) {
        thread_ = std::thread([this] { run(); });
    }
    ~AlsaAudioOut() override {
        flush();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }
    AlsaAudioOut(const AlsaAudioOut&) = delete;
    AlsaAudioOut& operator=(const AlsaAudioOut&) = delete;

    int rate() const override { return rate_; }
    uint64_t framesWritten() const override { return written_; }
    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    Stats stats() const override {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    void write(const int16_t* samples, size_t frames) override {
        written_ += frames;
        std::unique_lock lock(mutex_);
        if (!failure_.empty())
            return;
        // Nothing to hold while the queue fills before the device starts.
        int adjust = paced_ && !filling_ ? control_.adjust(queued_ + deviceDelayNow(), frames) : 0;
        if (adjust < 0 && frames > 0) { // leave out the chunk's last frames
            const size_t n = std::min(frames - 1, static_cast<size_t>(-adjust));
            frames -= n;
            stats_.dropped += n;
        }
        for (size_t f = 0; f < frames; ++f)
            if (!push(lock, samples + 2 * f))
                return;
        for (int i = 0; i < adjust && frames > 0; ++i) { // play the last frame again
            if (!push(lock, samples + 2 * (frames - 1)))
                return;
            ++stats_.repeated;
        }
        lock.unlock();
        wake_.notify_all();
    }

    // Hands every queued frame to the device; a device that stops taking them is not
    // waited for past the time the queue lasts.
    void flush() override {
        std::unique_lock lock(mutex_);
        flushing_ = true;
        wake_.notify_all();
        const auto most = std::chrono::duration<double>(2 * QueueSeconds + 1);
        room_.wait_for(lock, most, [this] { return queued_ == 0 || !failure_.empty(); });
        flushing_ = false;
        afterFlush_ = queued_ == 0; // the device may run dry now: that is the sound's end
    }

  private:
    size_t capacity() const { return queue_.size() / 2; }

    // The device's delay as last measured, less what it has played since.
    int64_t deviceDelayNow() const {
        const double since =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - delayMeasured_)
                .count();
        return std::max<int64_t>(0, deviceDelay_ - static_cast<int64_t>(since * rate_));
    }

    // One frame into the queue. Paced: a full queue (the writer far ahead) drops it.
    // Unpaced: waits for room.
    bool push(std::unique_lock<std::mutex>& lock, const int16_t* frame) {
        if (queued_ == capacity()) {
            if (paced_) {
                ++stats_.dropped;
                return true;
            }
            wake_.notify_all();
            room_.wait(lock, [this] { return queued_ < capacity() || !failure_.empty(); });
            if (!failure_.empty())
                return false;
        }
        const size_t at = (head_ + queued_) % capacity();
        queue_[2 * at] = frame[0];
        queue_[2 * at + 1] = frame[1];
        ++queued_;
        return true;
    }

    // The playback thread: whole periods to the device; after a start or an underrun it
    // waits until the queue holds its target again, so the device does not run dry at once.
    void run() {
        std::vector<int16_t> chunk(2 * period_);
        std::unique_lock lock(mutex_);
        while (true) {
            const size_t need = filling_ && paced_ ? static_cast<size_t>(control_.target()) : 1;
            wake_.wait(lock, [&] {
                return stop_ ||
                       (queued_ > 0 && (flushing_ || queued_ >= std::min(need, capacity())));
            });
            if (queued_ == 0)
                return; // stopped with nothing left
            filling_ = false;
            const size_t n = std::min<size_t>(queued_, period_);
            for (size_t f = 0; f < n; ++f) {
                const size_t at = (head_ + f) % capacity();
                chunk[2 * f] = queue_[2 * at];
                chunk[2 * f + 1] = queue_[2 * at + 1];
            }
            head_ = (head_ + n) % capacity();
            queued_ -= n;
            const bool resuming = afterFlush_;
            afterFlush_ = false;
            room_.notify_all();
            lock.unlock();
            const bool ranDry = play(chunk.data(), n);
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm_, &delay) != 0 || delay < 0)
                delay = 0;
            lock.lock();
            deviceDelay_ = delay;
            delayMeasured_ = std::chrono::steady_clock::now();
            if (ranDry) {
                stats_.underruns += resuming ? 0 : 1;
                filling_ = true;
            }
        }
    }

    // Writes the frames, recovering from an underrun; true when one happened.
    bool play(const int16_t* frames, size_t count) {
        bool underrun = false;
        while (count > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
            if (n >= 0) {
                frames += 2 * n;
                count -= static_cast<size_t>(n);
                continue;
            }
            underrun = underrun || n == -EPIPE;
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                std::lock_guard lock(mutex_);
                failure_ = "sound device " + device_ + ": " + snd_strerror(static_cast<int>(n));
                room_.notify_all();
                return underrun;
            }
        }
        return underrun;
    }

    snd_pcm_t* pcm_;
    std::string device_;
    int rate_;
    bool paced_;
    snd_pcm_uframes_t period_;
    std::atomic<uint64_t> written_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the thread: frames, a flush or the end
    std::condition_variable room_; // the writer: room in the queue, or all handed over
    std::vector<int16_t> queue_;   // stereo frames, a ring
    size_t head_ = 0;
    size_t queued_ = 0;
    int64_t deviceDelay_ = 0;
    std::chrono::steady_clock::time_point delayMeasured_;
    FillControl control_;
    Stats stats_;
    std::string failure_;
    bool filling_ = true; // after the start or an underrun, until the target is queued
    bool flushing_ = false;
    bool afterFlush_ = false; // the queue ran empty at a flush: the next start is no underrun
    bool stop_ = false;
    std::thread thread_;
};

// alsa-lib's own messages on a failed open would repeat the one line the caller gives.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

} // namespace

std::unique_ptr<AudioOut> OpenAlsaOut(const std::string& device, int rate, AudioOutTiming timing,
                                      std::string& error) {
    snd_pcm_t* pcm = nullptr;
    snd_lib_error_set_handler(&Quiet);
    int status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    snd_lib_error_set_handler(nullptr);
    if (status < 0) {
        error = device + ": " + snd_strerror(status) + " (" + std::to_string(status) + ")";
        return nullptr;
    }
    status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                static_cast<unsigned>(rate), 1, BufferMicroseconds);
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (status >= 0)
        status = snd_pcm_get_params(pcm, &buffer, &period);
    if (status < 0) {
        error = device + ": " + snd_strerror(status);
        snd_pcm_close(pcm);
        return nullptr;
    }
    const auto wanted = static_cast<snd_pcm_uframes_t>(rate * (PeriodMicroseconds / 1e6));
    period = std::clamp<snd_pcm_uframes_t>(period, 64, std::max<snd_pcm_uframes_t>(64, wanted));
    return std::make_unique<AlsaAudioOut>(pcm, device, rate, timing, period);
}

} // namespace pcsim
