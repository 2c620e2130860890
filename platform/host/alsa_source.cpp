// Live S/PDIF capture from an ALSA capture PCM.
//
// A thread of its own reads the device from the moment it opens, in periods of about 10 ms
// (a sound server hands a client its first data after one of them), into a ring of two
// seconds. The card takes the frames from the ring: in fast mode read() waits for them, in
// realtime the card asks what is there and paces its word clock by the delivery. Frames the
// device overran, or that found the ring full, are counted as lost, and so are those a sound
// server dropped without an overrun (a client stopped for longer than the server holds): what
// came is followed against the device's timeline. Each cause is counted apart.
#include "platform/host/alsa_params.h"
#include "platform/host/alsa_quiet.h"
#include "platform/host/signal_source.h"
#include "platform/options.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pcsim {

namespace {

constexpr unsigned PeriodMicroseconds = 10000;
constexpr unsigned BufferMicroseconds = 500000;
constexpr int RingSeconds = 2;
constexpr int WaitMilliseconds = 100; // the thread sees a stop request this often
// A blocking read that gets nothing for this long ends the stream (a device that never
// delivers, as a cable that is not there).
constexpr auto NoDataLimit = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

class AlsaSource : public SignalSource {
  public:
    AlsaSource(snd_pcm_t* pcm, std::string device, int rate, snd_pcm_uframes_t period,
               snd_pcm_uframes_t buffer)
        : pcm_(pcm), device_(std::move(device)), rate_(rate), period_(period), buffer_(buffer),
          ring_(2 * static_cast<size_t>(rate) * RingSeconds), timeline_(rate) {
        thread_ = std::thread([this] { capture(); });
    }
    ~AlsaSource() override {
        stop_ = true;
        thread_.join();
        snd_pcm_close(pcm_);
    }
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    int rate() const override { return rate_; }
    bool live() const override { return true; }

    size_t available() override {
        std::lock_guard lock(mutex_);
        return count_ / 2;
    }
    bool ended() override {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    uint64_t lostFrames() const override {
        std::lock_guard lock(mutex_);
        return overran_ + dropped_ + full_ + timeline_.lost();
    }
    std::string lossCause() const override {
        std::lock_guard lock(mutex_);
        const uint64_t dropped = dropped_ + timeline_.lost();
        const std::pair<uint64_t, const char*> causes[] = {
            {overran_, "the capture device overran"},
            {dropped, "the sound server dropped them"},
            {full_, "the capture ring (2 s) was full"}};
        const int many = (overran_ > 0) + (dropped > 0) + (full_ > 0);
        std::string text;
        for (const auto& [frames, why] : causes) {
            if (frames == 0)
                continue;
            text += text.empty() ? "" : ", ";
            text += why;
            if (many > 1)
                text += " (" + std::to_string(2 * frames) + ")";
        }
        return text.empty() ? "the sound server dropped them" : text; // a burst came late
    }
    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        std::unique_lock lock(mutex_);
        while (given < frames) {
            if (count_ == 0) {
                if (finished_)
                    break;
                if (!ready_.wait_for(lock, NoDataLimit,
                                     [this] { return count_ > 0 || finished_; })) {
                    failure_ = "alsa source " + Quoted(device_) + ": no data for 5 s";
                    finished_ = true;
                    break;
                }
                continue;
            }
            const size_t n = std::min({2 * (frames - given), count_, ring_.size() - head_});
            std::copy_n(ring_.data() + head_, n, out + 2 * given);
            head_ = (head_ + n) % ring_.size();
            count_ -= n;
            given += n / 2;
        }
        return given;
    }

  private:
    void capture() {
        std::vector<int16_t> chunk(2 * period_);
        int status = snd_pcm_start(pcm_);
        const auto start = Clock::now();
        auto lastData = start;
        uint64_t delivered = 0; // since the last start of the device
        while (!stop_ && status >= 0) {
            status = snd_pcm_wait(pcm_, WaitMilliseconds);
            if (status == 0)
                continue;
            snd_pcm_sframes_t got = status > 0 ? snd_pcm_readi(pcm_, chunk.data(), period_)
                                               : static_cast<snd_pcm_sframes_t>(status);
            if (got == -EAGAIN) {
                status = 0;
                continue;
            }
            if (got == -EPIPE || got == -ESTRPIPE) {
                // An overrun: what the device held beyond its buffer is gone.
                const double idle = std::chrono::duration<double>(Clock::now() - lastData).count();
                const auto over =
                    static_cast<int64_t>(idle * rate_) - static_cast<int64_t>(buffer_);
                {
                    std::lock_guard lock(mutex_);
                    overran_ += static_cast<uint64_t>(std::max<int64_t>(over, period_));
                    dropped_ += timeline_.lost();
                    timeline_.restart();
                }
                delivered = 0;
                status = snd_pcm_recover(pcm_, static_cast<int>(got), 1);
                if (status >= 0)
                    status = snd_pcm_start(pcm_);
                lastData = Clock::now();
                continue;
            }
            if (got < 0) {
                status = static_cast<int>(got);
                break;
            }
            lastData = Clock::now();
            delivered += static_cast<uint64_t>(got);
            const snd_pcm_sframes_t held = snd_pcm_avail_update(pcm_);
            store(chunk.data(), static_cast<size_t>(got),
                  std::chrono::duration<double>(lastData - start).count(),
                  delivered + static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(held, 0)));
            status = 0;
        }
        std::lock_guard lock(mutex_);
        if (status < 0 && !stop_)
            failure_ = "alsa source " + Quoted(device_) + ": capture failed (" +
                       snd_strerror(status) + ")";
        finished_ = true;
        ready_.notify_all();
    }

    // `frames` read; by wall time `seconds` the device gave `given` since its start.
    void store(const int16_t* samples, size_t frames, double seconds, uint64_t given) {
        std::lock_guard lock(mutex_);
        timeline_.note(seconds, given);
        const size_t room = (ring_.size() - count_) / 2;
        if (frames > room) {
            full_ += frames - room; // nobody took the frames in time
            frames = room;
        }
        for (size_t i = 0; i < 2 * frames; ++i)
            ring_[(head_ + count_ + i) % ring_.size()] = samples[i];
        count_ += 2 * frames;
        if (frames > 0)
            ready_.notify_all();
    }

    snd_pcm_t* pcm_;
    std::string device_;
    int rate_;
    snd_pcm_uframes_t period_;
    snd_pcm_uframes_t buffer_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<int16_t> ring_; // words; count_ of them from head_ on
    size_t head_ = 0;
    size_t count_ = 0;
    bool finished_ = false;
    std::string failure_;
    // Frames lost: the device overran, the server dropped them (before the timeline's last
    // restart), or they found the ring full.
    uint64_t overran_ = 0, dropped_ = 0, full_ = 0;
    DeliveryTimeline timeline_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 16-bit stereo at exactly `rate` (an S/PDIF input only works at the incoming rate),
// periods of about 10 ms in a buffer of about half a second.
int SetParams(snd_pcm_t* pcm, int rate, snd_pcm_uframes_t& period, snd_pcm_uframes_t& buffer) {
    return SetStereo16Params(pcm, rate, false, BufferMicroseconds, PeriodMicroseconds, buffer,
                             period);
}

} // namespace

std::unique_ptr<SignalSource> OpenAlsaSource(const std::string& device, int rate,
                                             std::string& error) {
    snd_pcm_t* pcm = nullptr;
    int status = 0, params = 0;
    snd_pcm_uframes_t period = 0, buffer = 0;
    {
        QuietAlsaErrors quiet;
        // Not blocking: a device in use is refused at once instead of waited for.
        status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        params = status < 0 ? 0 : SetParams(pcm, rate, period, buffer);
    }
    if (status < 0) {
        error = "alsa source " + Quoted(device) + ": cannot open (" + snd_strerror(status) + ")";
        return nullptr;
    }
    if (params < 0 || period == 0) {
        snd_pcm_close(pcm);
        error = "alsa source " + Quoted(device) + ": cannot capture 16-bit stereo at " +
                std::to_string(rate) + " (" + snd_strerror(params) + ")";
        return nullptr;
    }
    return std::make_unique<AlsaSource>(pcm, device, rate, period, buffer);
}

} // namespace pcsim
