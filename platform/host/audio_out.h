// Where played sound goes on the host: 16-bit stereo frames to a WAV file, to nothing, or to
// the host's sound device. One output serves every player of the machine (the Sound
// Blaster's DAC, the window recorder's media player).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

struct AudioOutSetting {
    enum class Kind { Null, Wav, Alsa };
    Kind kind = Kind::Null;
    std::string target; // wav: the host file; alsa: the device name ("default" when empty)
};

// "null", "wav:PATH", "alsa" or "alsa:DEVICE". On a bad value returns nullopt and a one-line
// `error` without a variable's name.
std::optional<AudioOutSetting> ParseAudioOut(std::string_view text, std::string& error);

class AudioOut {
  public:
    virtual ~AudioOut() = default;
    // Frames per second the output was opened with.
    virtual int rate() const = 0;
    // Takes `frames` interleaved stereo frames (left, right) as they are played. Never
    // blocks for long: a device output buffers them and plays them at its own pace.
    virtual void write(const int16_t* samples, size_t frames) = 0;
    // Everything written so far is played or stored; the output stays usable.
    virtual void flush() = 0;
    // Frames taken so far.
    virtual uint64_t framesWritten() const = 0;
    // A one-line description of a failure after opening (a write that failed), or empty.
    virtual std::string failure() const = 0;

    // What a device output did to keep playing: times it ran dry, frames left out and frames
    // played twice to hold its buffer. Files and the null output do none of it.
    struct Stats {
        uint64_t underruns = 0;
        uint64_t dropped = 0;
        uint64_t repeated = 0;
    };
    virtual Stats stats() const { return {}; }
};

// Holds a device output's queue (frames written but not yet played) near a target while the
// writer's clock and the device's clock drift apart: for each chunk written, the frames to
// leave out (negative) or play twice (positive). Inside the band it does nothing; outside it
// corrects a few frames per 10 ms of sound, more the further off it is.
class FillControl {
  public:
    FillControl(int rate, double targetSeconds, double bandSeconds);
    int64_t target() const { return target_; }
    int adjust(int64_t queued, size_t frames);

  private:
    int64_t target_;
    int64_t band_;
    int64_t interval_;      // frames of sound per correction step
    int64_t sinceStep_ = 0; // frames since the last step
};

// How the frames reach an output. Paced: in real time, so a device output holds its buffer
// near a target fill, dropping or repeating a frame now and then as the two clocks drift
// apart. Unpaced: as fast as they come (fast mode), so a device output takes every frame and
// write() waits for room while the device plays.
enum class AudioOutTiming { Paced, Unpaced };

// Opens the output a setting names at `rate` frames a second. A WAV file is created (its
// header is patched at every flush() and at the end, so a run cut short leaves a valid file);
// it must be a regular file or not exist. Returns nullptr with a one-line `error` when it
// cannot be opened.
std::unique_ptr<AudioOut> OpenAudioOut(const AudioOutSetting& setting, int rate, std::string& error,
                                       AudioOutTiming timing = AudioOutTiming::Paced);

// The most frames a WAV file's header can describe.
constexpr uint64_t WavMaxFrames = (0xFFFFFFFFull - 36) / 4;
// A WAV output that stores at most `maxFrames` frames (a test reaches the limit with it).
std::unique_ptr<AudioOut> OpenWavOut(const std::string& path, int rate, std::string& error,
                                     uint64_t maxFrames = WavMaxFrames);

// The same, for a player that goes on without sound: a sound device that does not open is
// the null output, after `noDevice` has been told why. A WAV file that cannot be made is
// still nullptr with `error`.
std::unique_ptr<AudioOut> OpenAudioOutOrNull(const AudioOutSetting& setting, int rate,
                                             std::string& error, AudioOutTiming timing,
                                             void (*noDevice)(const std::string& reason));

} // namespace pcsim
