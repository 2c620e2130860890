#include "audio_outputs.h"
#include "audio_out_device.h"
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pcsim {

// The loop's time constants: the average over a second, the control settling in about ten
// (proportional 0.4/s, integral 0.0625/s^2: a damping of 0.8 at 0.25 rad/s); the ratio moves
// by 0.2 % a second at most, so no measurement moves it at once.
constexpr double AverageSeconds = 1;
constexpr double Proportional = 0.4;
constexpr double Integral = 0.0625;
constexpr double MaxRatioChangePerSecond = 0.002;

FillControl::FillControl(int rate, double targetFrames, double ratio)
    : rate_(rate), target_(targetFrames),
      ratio_(1 + std::clamp(ratio - 1, -MaxRatioOffset, MaxRatioOffset)) {
    integral_ = (ratio_ - 1) / Integral; // at no error the ratio stays
}

double FillControl::update(double queuedFrames, double seconds) {
    if (fresh_) {
        average_ = queuedFrames;
        fresh_ = false;
    } else {
        average_ += (queuedFrames - average_) * (1 - std::exp(-seconds / AverageSeconds));
    }
    const double error = (average_ - target_) / rate_; // seconds queued too many
    const double integral = integral_ + error * seconds;
    // Winding up stops at the ratio's limit.
    if (std::abs(Integral * integral) <= MaxRatioOffset)
        integral_ = integral;
    const double offset = Proportional * error + Integral * integral_;
    const double wanted = 1 + std::clamp(offset, -MaxRatioOffset, MaxRatioOffset);
    const double most = MaxRatioChangePerSecond * seconds;
    ratio_ = std::clamp(wanted, ratio_ - most, ratio_ + most);
    return ratio_;
}

namespace {

class NullAudioOut : public AudioOut {
  public:
    explicit NullAudioOut(int rate) : rate_(rate) {}
    int rate() const override { return rate_; }
    void write(const int16_t*, size_t frames) override { frames_ += frames; }
    void flush() override {}
    uint64_t framesWritten() const override { return frames_; }
    std::string failure() const override { return {}; }

  private:
    int rate_;
    uint64_t frames_ = 0;
};

// A canonical 44-byte PCM header; the sizes are patched by flush() and at the end. The
// frames reach the file in blocks of BlockBytes. A write that fails (a full disk, the host's
// file-size limit) or the header's 4 GiB ends the file at the last whole frame on the disk,
// and the header says what the file holds.
class WavAudioOut : public AudioOut {
  public:
    static constexpr uint32_t HeaderBytes = 44;
    static constexpr size_t BlockBytes = 1 << 20;

    WavAudioOut(int fd, std::string path, int rate, uint64_t maxFrames)
        : fd_(fd), path_(std::move(path)), rate_(rate), maxFrames_(maxFrames) {
        pending_.reserve(BlockBytes + HeaderBytes);
        uint8_t h[HeaderBytes];
        header(h, 0);
        pending_.assign(h, h + HeaderBytes);
    }
    ~WavAudioOut() override {
        flush();
        if (::close(fd_) != 0 && failure_.empty())
            failure_ = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
    }
    int rate() const override { return rate_; }
    void write(const int16_t* samples, size_t frames) override {
        frames_ += frames;
        if (stopped_)
            return;
        const uint64_t room = maxFrames_ - stored_;
        const size_t n = frames < room ? frames : static_cast<size_t>(room);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
        pending_.insert(pending_.end(), bytes, bytes + 4 * n);
        stored_ += n;
        if (n < frames) {
            stopped_ = true;
            failure_ = Quoted(path_) + " holds the most a WAV file can (4 GiB): the rest of "
                                       "the sound is not stored";
        }
        if (pending_.size() >= BlockBytes)
            drain();
    }
    void flush() override {
        drain();
        patchHeader();
    }
    uint64_t framesWritten() const override { return frames_; }
    std::string failure() const override { return failure_; }

  private:
    static void put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void header(uint8_t* h, uint64_t frames) const {
        static constexpr uint8_t Fixed[24] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
        std::memcpy(h, Fixed, sizeof Fixed);
        const auto data = static_cast<uint32_t>(frames * 4);
        put32(h + 4, 36 + data);
        put32(h + 24, static_cast<uint32_t>(rate_));
        put32(h + 28, static_cast<uint32_t>(rate_) * 4);
        h[32] = 4;
        h[33] = 0;
        h[34] = 16;
        h[35] = 0;
        std::memcpy(h + 36, "data", 4);
        put32(h + 40, data);
    }
    // The pending bytes to the file's end; on a failure the file ends at its last whole
    // frame (with no room for the header, it is left empty).
    void drain() {
        if (failed_ || pending_.empty()) {
            pending_.clear();
            return;
        }
        size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                       static_cast<off_t>(fileBytes_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure_ = "cannot write " + Quoted(path_) + ": " +
                           (n < 0 ? std::strerror(errno) : "a write failed") +
                           "; the sound before it is kept";
                failed_ = stopped_ = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        fileBytes_ += done;
        pending_.clear();
        if (!failed_)
            return;
        uint64_t keep = fileBytes_ < HeaderBytes ? 0 : fileBytes_ - (fileBytes_ - HeaderBytes) % 4;
        if (::ftruncate(fd_, static_cast<off_t>(keep)) == 0)
            fileBytes_ = keep;
    }
    // The header's sizes for the frames in the file, written in place.
    void patchHeader() {
        if (fileBytes_ < HeaderBytes)
            return;
        uint8_t h[HeaderBytes];
        header(h, (fileBytes_ - HeaderBytes) / 4);
        if (::pwrite(fd_, h, HeaderBytes, 0) != static_cast<ssize_t>(HeaderBytes) &&
            failure_.empty())
            failure_ = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
    }

    int fd_;
    std::string path_;
    int rate_;
    uint64_t maxFrames_;
    std::vector<uint8_t> pending_; // not yet in the file, the header first
    uint64_t fileBytes_ = 0;       // in the file
    uint64_t frames_ = 0;          // taken
    uint64_t stored_ = 0;          // taken to be stored
    bool stopped_ = false;         // nothing more is stored
    bool failed_ = false;          // a write failed
    std::string failure_;
};

std::unique_ptr<AudioOut> OpenWav(const std::string& path, int rate, std::string& error,
                                  uint64_t maxFrames) {
    // Without waiting on a FIFO; only a regular file (new or existing) takes the sound.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + Quoted(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = Quoted(path) + " is not a regular file";
        return nullptr;
    }
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        error = "cannot create " + Quoted(path) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<WavAudioOut>(fd, path, rate, maxFrames);
}

} // namespace

std::unique_ptr<AudioOut> OpenAudioOut(const AudioOutSetting& setting, int rate, std::string& error,
                                       AudioOutTiming timing) {
    if (rate <= 0) {
        error = "a rate above 0 is needed";
        return nullptr;
    }
    switch (setting.kind) {
    case AudioOutSetting::Kind::Null:
        return std::make_unique<NullAudioOut>(rate);
    case AudioOutSetting::Kind::Wav:
        return OpenWav(setting.target, rate, error, WavMaxFrames);
    case AudioOutSetting::Kind::Alsa:
    case AudioOutSetting::Kind::Pulse:
    case AudioOutSetting::Kind::Default:
#ifdef PCSIM_WITH_ALSA
        if (setting.kind == AudioOutSetting::Kind::Pulse)
            return OpenDeviceOut(MakePulseDevice(setting.target), rate, timing, setting.writerPpm);
        if (setting.kind == AudioOutSetting::Kind::Default)
            return OpenDeviceOut(MakeDefaultDevice(), rate, timing, setting.writerPpm);
        return OpenDeviceOut(MakeAlsaDevice(setting.target.empty() ? "default" : setting.target),
                             rate, timing, setting.writerPpm);
#else
        (void)timing;
        break;
#endif
    }
    error = "no host sound output in this build";
    return nullptr;
}

std::unique_ptr<AudioOut> OpenWavOut(const std::string& path, int rate, std::string& error,
                                     uint64_t maxFrames) {
    return OpenWav(path, rate, error, std::min(maxFrames, WavMaxFrames));
}

namespace {

// A device output that turns into the null output, after one note, when its device does not
// open (its playback thread opens it) or stops working; the frames go on being counted.
class DeviceOrNull : public AudioOut {
  public:
    DeviceOrNull(std::unique_ptr<AudioOut> device, void (*noDevice)(const std::string&))
        : device_(std::move(device)), noDevice_(noDevice) {}
    int rate() const override { return device_->rate(); }
    void write(const int16_t* samples, size_t frames) override {
        if (!gone_ && !device_->failure().empty()) {
            gone_ = true;
            kept_ = device_->stats();
            noDevice_(device_->failure());
        }
        if (gone_)
            afterwards_ += frames;
        else
            device_->write(samples, frames);
    }
    void flush() override {
        if (!gone_)
            device_->flush();
    }
    uint64_t framesWritten() const override { return device_->framesWritten() + afterwards_; }
    std::string failure() const override { return {}; }
    Stats stats() const override { return gone_ ? kept_ : device_->stats(); }

  private:
    std::unique_ptr<AudioOut> device_;
    void (*noDevice_)(const std::string&);
    bool gone_ = false;
    uint64_t afterwards_ = 0; // frames taken as the null output
    Stats kept_;
};

} // namespace

std::unique_ptr<AudioOut> OpenAudioOutOrNull(const AudioOutSetting& setting, int rate,
                                             std::string& error, AudioOutTiming timing,
                                             void (*noDevice)(const std::string& reason)) {
    auto out = OpenAudioOut(setting, rate, error, timing);
    if (out && IsSoundDevice(setting))
        return std::make_unique<DeviceOrNull>(std::move(out), noDevice);
    if (out || !IsSoundDevice(setting))
        return out;
    noDevice(error);
    error.clear();
    return OpenAudioOut({AudioOutSetting::Kind::Null, {}}, rate, error);
}

} // namespace pcsim
