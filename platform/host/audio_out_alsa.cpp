// A sound card (or any ALSA device) as the host output's device.
#include "alsa_params.h"
#include "alsa_quiet.h"
#include "audio_out_device.h"
#include "options.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace pcsim {

namespace {

constexpr unsigned PacedBufferMicroseconds = 25000; // short: the delay is what a monitor hears,
constexpr unsigned PacedPeriods = 3; // in as few periods as a sound server takes: fewer wakeups
constexpr unsigned UnpacedBufferMicroseconds = 100000;

// 16-bit stereo at `rate` in a short buffer of PacedPeriods periods (or as near as the
// device allows), started once full.
int SetPacedParams(snd_pcm_t* pcm, int rate) {
    snd_pcm_uframes_t buffer = 0, period = 0;
    int status = SetStereo16Params(pcm, rate, true, PacedBufferMicroseconds,
                                   PacedBufferMicroseconds / PacedPeriods, buffer, period);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (status >= 0)
        status = snd_pcm_sw_params_current(pcm, sw);
    if (status >= 0)
        status = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
    if (status >= 0)
        status = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (status >= 0)
        status = snd_pcm_sw_params(pcm, sw);
    return status;
}

class AlsaDevice : public PlaybackDevice {
  public:
    explicit AlsaDevice(std::string name) : name_(std::move(name)) {}
    ~AlsaDevice() override {
        if (pcm_)
            snd_pcm_close(pcm_);
    }

    std::string label() const override { return "sound device " + Quoted(name_); }

    bool open(int rate, bool paced, size_t& buffer, size_t& period, std::string& error) override {
        int status = 0;
        {
            QuietAlsaErrors quiet;
            status = snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        }
        if (status < 0) {
            pcm_ = nullptr;
            error =
                Quoted(name_) + ": " + snd_strerror(status) + " (" + std::to_string(status) + ")";
            return false;
        }
        status =
            paced
                ? SetPacedParams(pcm_, rate)
                : snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                     static_cast<unsigned>(rate), 1, UnpacedBufferMicroseconds);
        snd_pcm_uframes_t b = 0, p = 0;
        if (status >= 0)
            status = snd_pcm_get_params(pcm_, &b, &p);
        if (status < 0) {
            error = Quoted(name_) + ": " + snd_strerror(status);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return false;
        }
        buffer = b;
        period = p;
        buffer_ = b;
        return true;
    }

    Wrote write(const int16_t* frames, size_t count, size_t& taken, std::string& error) override {
        taken = 0;
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
        if (n >= 0) {
            taken = static_cast<size_t>(n);
            return Wrote::Some;
        }
        int recovered = 0;
        {
            // A server gone mid-stream makes alsa-lib print its own lines for the recovery
            // that fails; the output's one note says it.
            QuietAlsaErrors quiet;
            recovered = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        }
        if (recovered < 0) {
            error = label() + ": " + snd_strerror(static_cast<int>(n));
            return Wrote::Failed;
        }
        return n == -EPIPE ? Wrote::RanDry : Wrote::Some;
    }

    // What the buffer holds: the frames handed over and not yet taken by the device. Not
    // snd_pcm_delay: through alsa-lib's pulse plugin on a PipeWire graph with another client
    // that grows by up to 150 ms while the buffer stays as full as ever. Its 0 still tells a
    // device that ran dry without saying so (a sound server starting again by itself).
    bool delay(long& frames) override {
        snd_pcm_sframes_t reported = 0;
        if (snd_pcm_delay(pcm_, &reported) < 0)
            return false;
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0)
            return false;
        frames = reported <= 0 ? 0 : static_cast<long>(buffer_) - static_cast<long>(avail);
        return true;
    }

    bool ranDry() override { return snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN; }

    bool prepare() override {
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
            return true;
        QuietAlsaErrors quiet;
        snd_pcm_drop(pcm_);
        return snd_pcm_prepare(pcm_) >= 0;
    }

    void close(bool drain) override {
        if (!pcm_)
            return;
        {
            QuietAlsaErrors quiet;
            if (drain)
                snd_pcm_drain(pcm_);
            else
                snd_pcm_drop(pcm_);
        }
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

  private:
    const std::string name_;
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_uframes_t buffer_ = 0;
};

} // namespace

std::unique_ptr<PlaybackDevice> MakeAlsaDevice(const std::string& name) {
    return std::make_unique<AlsaDevice>(name);
}

} // namespace pcsim
