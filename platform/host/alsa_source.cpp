// Live S/PDIF capture from an ALSA capture PCM.
#include "platform/host/signal_source.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <iostream>

namespace pcsim {

namespace {

// Half a second of buffering in the capture device.
constexpr unsigned LatencyMicroseconds = 500000;
constexpr int MaxRecoveries = 3;

class AlsaSource : public SignalSource {
  public:
    AlsaSource(snd_pcm_t* pcm, std::string device, int rate)
        : pcm_(pcm), device_(std::move(device)), rate_(rate) {}
    ~AlsaSource() override { snd_pcm_close(pcm_); }
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    int rate() const override { return rate_; }

    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        int recoveries = 0; // in a row without data: a device that keeps failing ends
        while (given < frames && !ended_) {
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, out + 2 * given, frames - given);
            if (got > 0) {
                given += static_cast<size_t>(got);
                recoveries = 0;
            } else if (got == 0) {
                ended_ = true; // a blocking read that gives nothing has nothing more
            } else if (got != -EAGAIN) {
                // An overrun (-EPIPE) or a suspend is recovered; anything else ends.
                const int status = ++recoveries > MaxRecoveries
                                       ? static_cast<int>(got)
                                       : snd_pcm_recover(pcm_, static_cast<int>(got), 1);
                if (status < 0) {
                    std::cerr << "alsa source " << device_ << ": capture failed ("
                              << snd_strerror(status) << ")\n";
                    ended_ = true;
                }
            }
        }
        return given;
    }

  private:
    snd_pcm_t* pcm_;
    std::string device_;
    int rate_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<SignalSource> OpenAlsaSource(const std::string& device, int rate,
                                             std::string& error) {
    snd_pcm_t* pcm = nullptr;
    int status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (status < 0) {
        error = "alsa source " + device + ": cannot open (" + snd_strerror(status) + ")";
        return nullptr;
    }
    // No resampling: an S/PDIF input only works at the incoming rate.
    status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                static_cast<unsigned>(rate), 0, LatencyMicroseconds);
    if (status < 0) {
        snd_pcm_close(pcm);
        error = "alsa source " + device + ": cannot capture 16-bit stereo at " +
                std::to_string(rate) + " (" + snd_strerror(status) + ")";
        return nullptr;
    }
    return std::make_unique<AlsaSource>(pcm, device, rate);
}

} // namespace pcsim
