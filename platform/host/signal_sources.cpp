/*
 * Opens the source described by an SpdifSetting as a stream of stereo 16-bit frames, and estimates
 * how many frames a device failed to deliver. OpenSignalSource checks the rate and picks generated
 * samples, a file or a sound device. A file is opened by OpenFile, for wav also examined by
 * ReadWavLayout, and then handed to a FileSource that owns it. DeliveryTimeline stands apart: note
 * takes running frame counts with their times, in time order, and lost works out the shortfall
 * from the state that note keeps.
 */
#include "signal_sources.h"

#include "device.h"
#include "options.h"
#include "wav_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pcsim {

namespace {

constexpr size_t BytesPerFrame = WavBytesPerFrame;

// ---------------------------------------------------------------- sources

class SilenceSource : public SignalSource {
  public:
    explicit SilenceSource(int rate) : rate_(rate) {}
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        std::fill_n(out, 2 * frames, int16_t{0});
        return frames;
    }

  private:
    int rate_;
};

// Left: a sine of rate/100 Hz (441 Hz at 44100); right: rate*3/200 Hz, another level and
// phase, so that swapped channels or a frame shifted by one word show.
class ToneSource : public SignalSource {
  public:
    // Both cycle counts must stay whole numbers, or the waves would jump each time read wraps
    // around the table.
    static constexpr size_t TableFrames = 1000;
    static constexpr int LeftCycles = 10;
    static constexpr int RightCycles = 15;
    static constexpr double LeftLevel = 8192;
    static constexpr double RightLevel = 6144;

    explicit ToneSource(int rate) : rate_(rate), table_(2 * TableFrames) {
        const double step = 2 * std::numbers::pi / TableFrames;
        for (size_t i = 0; i < TableFrames; ++i) {
            const double x = step * static_cast<double>(i);
            table_[2 * i] = static_cast<int16_t>(std::lround(LeftLevel * std::sin(LeftCycles * x)));
            table_[2 * i + 1] = static_cast<int16_t>(
                std::lround(RightLevel * std::sin(RightCycles * x + std::numbers::pi / 3)));
        }
    }
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        while (given < frames) {
            const size_t n = std::min(frames - given, TableFrames - position_);
            std::copy_n(table_.data() + 2 * position_, 2 * n, out + 2 * given);
            given += n;
            position_ = (position_ + n) % TableFrames;
        }
        return frames;
    }

  private:
    int rate_;
    std::vector<int16_t> table_;
    size_t position_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Frames of 16-bit little-endian words from a region of a file, read as they are asked for.
class FileSource : public SignalSource {
  public:
    // Takes over the handle, which must stand at byte `start`, as only rewind seeks.
    FileSource(FileHandle file, int rate, uint64_t start, uint64_t bytes, bool loop)
        : file_(std::move(file)), rate_(rate), start_(start), frames_(bytes / BytesPerFrame),
          loop_(loop) {}
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        while (given < frames && !ended_) {
            if (position_ == frames_ && !rewind())
                break;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(frames - given, frames_ - position_));
            const size_t got = std::fread(out + 2 * given, BytesPerFrame, n, file_.get());
            given += got;
            position_ += got;
            if (got < n)
                ended_ = true; // the file shrank or failed: the stream ends here
        }
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < 2 * given; ++i)
                out[i] = static_cast<int16_t>(static_cast<uint16_t>(out[i]) >> 8 |
                                              static_cast<uint16_t>(out[i]) << 8);
        }
        return given;
    }

  private:
    bool rewind() {
        // The test for no frames matters with loop set: read would otherwise go round forever on
        // an empty region.
        if (!loop_ || frames_ == 0 || fseeko(file_.get(), static_cast<off_t>(start_), SEEK_SET))
            ended_ = true;
        else
            position_ = 0;
        return !ended_;
    }

    FileHandle file_;
    int rate_;
    uint64_t start_;
    uint64_t frames_;
    bool loop_;
    uint64_t position_ = 0;
    bool ended_ = false;
};

// Opens a regular file for reading and tells its size. The open does not wait (a FIFO
// would block until a writer comes); anything but a regular file is refused.
FileHandle OpenFile(const std::string& path, const std::string& what, uint64_t& size,
                    std::string& error) {
    // The descriptor has no owner until fdopen succeeds, so the failure paths close it by hand;
    // after that the FILE closes it. O_NONBLOCK serves the open alone and is cleared once the file
    // is known to be regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        // The message is built before the close, which could change errno.
        error = what + " " + Quoted(path) + ": cannot open (" + std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = what + " " + Quoted(path) + ": not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        error = what + " " + Quoted(path) + ": cannot open (" + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
    return file;
}

// Plays the data chunk of a 16-bit stereo PCM file at the file's own rate.
std::unique_ptr<SignalSource> OpenWav(SpdifSetting& setting, std::string& error) {
    const std::string what = "wav source " + Quoted(setting.path);
    uint64_t fileSize = 0;
    FileHandle file = OpenFile(setting.path, "wav source", fileSize, error);
    if (!file)
        return nullptr;
    WavLayout layout;
    // Turns the reader's result into a message that names the file. The cases other than None
    // return, so the layout is used for playing only when no problem was reported.
    switch (ReadWavLayout(file.get(), fileSize, layout)) {
    case WavProblem::None:
        break;
    case WavProblem::NotRiff:
        error = what + ": not a RIFF/WAVE file";
        return nullptr;
    case WavProblem::BadFormat:
        error = what + ": bad fmt chunk";
        return nullptr;
    case WavProblem::NoFormat:
        error = what + ": no fmt chunk";
        return nullptr;
    case WavProblem::NotStereoPcm16:
        error = what + ": " + WavFormatFault(layout.format);
        return nullptr;
    case WavProblem::RateOutOfRange:
        error = what + ": sample rate " + std::to_string(layout.format.rate) +
                " is outside 1000..200000";
        return nullptr;
    case WavProblem::NoData:
        error = what + ": no data chunk";
        return nullptr;
    }
    // FileSource begins at the file's current position, so this seek decides which frame is heard
    // first.
    if (fseeko(file.get(), static_cast<off_t>(layout.dataStart), SEEK_SET) != 0) {
        error = what + ": cannot seek to the data chunk";
        return nullptr;
    }
    // The header's rate replaces the one in the setting, so the caller must read the rate after
    // opening.
    setting.rate = static_cast<int>(layout.format.rate);
    return std::make_unique<FileSource>(std::move(file), setting.rate, layout.dataStart,
                                        layout.dataBytes, setting.loop);
}

std::unique_ptr<SignalSource> OpenRaw(const SpdifSetting& setting, std::string& error) {
    uint64_t size = 0;
    FileHandle file = OpenFile(setting.path, "raw source", size, error);
    if (!file)
        return nullptr;
    return std::make_unique<FileSource>(std::move(file), setting.rate, 0, size, setting.loop);
}

} // namespace

// For Kind::None both the result and `error` are empty; a caller must look at `error` to tell this
// from a failure.
std::unique_ptr<SignalSource> OpenSignalSource(SpdifSetting& setting, std::string& error) {
    error.clear();
    using Kind = SpdifSetting::Kind;
    if (setting.kind != Kind::Wav && setting.kind != Kind::None &&
        (setting.rate < MinSourceRate || setting.rate > MaxSourceRate)) {
        error = "rate " + std::to_string(setting.rate) + " is outside 1000..200000";
        return nullptr;
    }
    switch (setting.kind) {
    case Kind::Tone:
        return std::make_unique<ToneSource>(setting.rate);
    case Kind::Silence:
        return std::make_unique<SilenceSource>(setting.rate);
    case Kind::None:
        return nullptr; // no stream, and no error
    case Kind::Wav:
        return OpenWav(setting, error);
    case Kind::Raw:
        return OpenRaw(setting, error);
    case Kind::Alsa:
#ifdef PCSIM_WITH_ALSA
        return OpenAlsaSource(setting.path, setting.rate, error);
#else
        error = "alsa source: built without ALSA";
        return nullptr;
#endif
    case Kind::Pulse:
#ifdef PCSIM_WITH_PULSE
        return OpenPulseSource(setting.path, setting.rate, error);
#else
        error = "pulse source: built without libpulse";
        return nullptr;
#endif
    }
    error = "unknown source kind";
    return nullptr;
}

// Takes the total number of frames delivered up to the time `seconds`. The first call sets the
// origin for both, so `frames` must not fall below its first value: the unsigned difference would
// wrap.
void DeliveryTimeline::note(double seconds, uint64_t frames) {
    if (!started_) {
        started_ = true;
        origin_ = seconds;
        base_ = frames;
        windowStart_ = seconds;
        windowLead_ = 0;
        return;
    }
    // Frames delivered beyond what the rate calls for. At 48000, 475200 frames after 10 seconds
    // give 475200 - 480000 = -4800, a tenth of a second behind.
    const double lead =
        static_cast<double>(frames - base_) - (seconds - origin_) * static_cast<double>(rate_);
    // Within a window just the highest lead is kept. Frames that come in bursts make the lead fall
    // between them, and the peak hides that, while lost frames lower the later peaks as well.
    if (seconds < windowStart_ + WindowSeconds) {
        windowLead_ = std::max(windowLead_, lead);
        return;
    }
    // The window is over: its highest lead against the one before. The first window, with
    // the device's start in it, only gives the level.
    if (haveLevel_) {
        // Positive when this window's peak is below the last one. Changes within DropSeconds are
        // not counted, so slight drift between the clocks does not add up as loss.
        const double drop = level_ - windowLead_;
        if (drop > DropSeconds * rate_)
            counted_ += drop;
        else if (drop < -DropSeconds * rate_)
            counted_ = std::max(0.0, counted_ + drop); // a late burst came after all
    }
    // False when the window just closed is the one that began at the origin, so that window is not
    // compared against; the level of the second window is the first to be used.
    haveLevel_ = windowStart_ > origin_;
    level_ = windowLead_;
    // The call that closes a window also opens the next one with its own time and lead. As level_
    // has moved to the new peak, a drop is counted once.
    windowStart_ = seconds;
    windowLead_ = lead;
}

// Gives the frames lost so far without changing the state. The result can go down again when a
// late burst arrives.
uint64_t DeliveryTimeline::lost() const {
    double lost = counted_;
    // Adds the drop seen in the window still open, so a loss shows before the window closes. It is
    // provisional: windowLead_ may yet rise and shrink it.
    if (haveLevel_ && level_ - windowLead_ > DropSeconds * rate_)
        lost += level_ - windowLead_;
    return static_cast<uint64_t>(std::llround(lost));
}

} // namespace pcsim
