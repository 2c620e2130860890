// Live S/PDIF capture from an ALSA capture PCM.
//
// A thread of its own reads the device from the moment it opens, in periods of about 10 ms
// (a sound server hands a client its first data after one of them), and hands them to the
// capture's ring with the time they came and the device's position (snd_pcm_status, its
// hardware timestamp where the driver gives one). The card takes the frames from the ring:
// in fast mode read() waits for them, in realtime the card asks what is there and paces its
// word clock by the delivery. Frames the device overran, or that found the ring full, are
// counted as lost, and so are those a sound server dropped without an overrun (a client
// stopped for longer than the server holds): what came is followed against the device's
// timeline. Each cause is counted apart.
#include "alsa_params.h"
#include "alsa_quiet.h"
#include "live_capture.h"
#include "options.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pcsim {

namespace {

constexpr unsigned PeriodMicroseconds = 10000;
constexpr unsigned BufferMicroseconds = 500000;
constexpr int WaitMilliseconds = 100;         // the thread sees a stop request this often
constexpr snd_pcm_uframes_t ChunkPeriods = 4; // the most read at once

class AlsaSource : public LiveCapture {
  public:
    AlsaSource(snd_pcm_t* pcm, const std::string& device, int rate, snd_pcm_uframes_t period,
               snd_pcm_uframes_t buffer)
        : LiveCapture("alsa source " + Quoted(device), rate), pcm_(pcm), period_(period),
          buffer_(buffer) {
        thread_ = std::thread([this] { capture(); });
    }
    ~AlsaSource() override { close(); }
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    std::string close() override {
        if (!pcm_)
            return {};
        stop_ = true;
        thread_.join();
        // A sound server that stopped answering holds snd_pcm_close (its drop) for half a
        // minute: the device is left to it.
        const bool closed = CloseWithin([pcm = pcm_] { snd_pcm_close(pcm); }, CloseSeconds);
        pcm_ = nullptr;
        return silenceNote(closed);
    }

  private:
    void capture() {
        const snd_pcm_uframes_t most = ChunkPeriods * period_;
        std::vector<int16_t> chunk(2 * most);
        snd_pcm_status_t* status = nullptr;
        snd_pcm_status_malloc(&status);
        int result = snd_pcm_start(pcm_);
        auto lastData = Clock::now();
        uint64_t delivered = 0; // since the last start of the device
        while (!stop_ && result >= 0) {
            result = snd_pcm_wait(pcm_, WaitMilliseconds);
            if (result == 0)
                continue;
            // Everything the device holds (a few periods at most at once).
            snd_pcm_sframes_t got = result;
            if (result > 0) {
                const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
                got = avail < 0
                          ? avail
                          : snd_pcm_readi(pcm_, chunk.data(),
                                          std::clamp<snd_pcm_uframes_t>(
                                              static_cast<snd_pcm_uframes_t>(avail), 1, most));
            }
            if (got == -EAGAIN) {
                result = 0;
                continue;
            }
            if (got == -EPIPE || got == -ESTRPIPE) {
                // An overrun: what the device held beyond its buffer is gone.
                const double idle = std::chrono::duration<double>(Clock::now() - lastData).count();
                const auto over =
                    static_cast<int64_t>(idle * rate()) - static_cast<int64_t>(buffer_);
                overran(static_cast<uint64_t>(std::max<int64_t>(over, period_)));
                delivered = 0;
                result = snd_pcm_recover(pcm_, static_cast<int>(got), 1);
                if (result >= 0)
                    result = snd_pcm_start(pcm_);
                lastData = Clock::now();
                continue;
            }
            if (got < 0) {
                result = static_cast<int>(got);
                break;
            }
            delivered += static_cast<uint64_t>(got);
            // Where the device was, and when: a driver's hardware stamp goes with the position
            // it gives; otherwise the frames read were there by the time taken after the read
            // (a thread held up in between makes them look late, which the rate's fit allows
            // for, never early; what a plugin says it holds beyond them is not always there).
            const bool stamped = snd_pcm_status(pcm_, status) == 0;
            lastData = Clock::now();
            const std::optional<Clock::time_point> when =
                stamped ? HardwareTime(status, lastData) : std::nullopt;
            const uint64_t held = when ? snd_pcm_status_get_avail(status) : 0;
            store(chunk.data(), static_cast<size_t>(got), when.value_or(lastData),
                  delivered + held);
            result = 0;
        }
        snd_pcm_status_free(status);
        finish(result < 0 && !stop_ ? what() + ": capture failed (" + snd_strerror(result) + ")"
                                    : std::string());
    }

    // When the device's position in `status` was taken, on the monotonic clock: the
    // driver's hardware timestamp when it gives one on that clock (a time just before `now`).
    static std::optional<Clock::time_point> HardwareTime(const snd_pcm_status_t* status,
                                                         Clock::time_point now) {
        snd_htimestamp_t stamp{};
        snd_pcm_status_get_htstamp(status, &stamp);
        const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec))};
        const auto before = now - at;
        if (before > Clock::duration::zero() && before < std::chrono::milliseconds(50))
            return at;
        return std::nullopt;
    }

    snd_pcm_t* pcm_;
    snd_pcm_uframes_t period_;
    snd_pcm_uframes_t buffer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 16-bit stereo at exactly `rate` (an S/PDIF input only works at the incoming rate),
// periods of about 10 ms in a buffer of about half a second.
// The device's position is stamped on the monotonic clock where the driver can.
int SetParams(snd_pcm_t* pcm, int rate, snd_pcm_uframes_t& period, snd_pcm_uframes_t& buffer) {
    const int status =
        SetStereo16Params(pcm, rate, false, BufferMicroseconds, PeriodMicroseconds, buffer, period);
    if (status < 0)
        return status;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0 &&
        snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE) == 0 &&
        snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC) == 0)
        (void)snd_pcm_sw_params(pcm, sw); // without it, the times are the thread's own
    return status;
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
