// Where played sound goes on the host: 16-bit stereo frames to a WAV file, to nothing, or to
// the host's sound device. One output serves every player of the machine (the Sound
// Blaster's DAC, the window recorder's media player).
#pragma once

#include "audio_out.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

// Holds the frames a device output has queued at a target while the writer's clock and the
// device's clock drift apart, by the ratio of a resampler: frames taken per frame played. With
// the device kept full, the queue is where the drift shows. It is measured in jumps (the
// device takes a period at a time, a sound server in bursts), so the control follows its
// average over about a second, and the ratio (proportional plus integral of that average's
// error) moves smoothly, by 0.2 % a second at most, within +-MaxRatioOffset.
class FillControl {
  public:
    static constexpr double MaxRatioOffset = 0.005;
    // `ratio`: the drift known beforehand, held until measurements move it.
    FillControl(int rate, double targetFrames, double ratio = 1);
    void setTarget(double frames) { target_ = frames; }
    double target() const { return target_; }
    // One measurement of the queue in frames, `seconds` after the last one; the new ratio.
    double update(double queuedFrames, double seconds);
    double ratio() const { return ratio_; }
    double average() const { return average_; } // frames
    // After a gap the average starts again; the ratio, which is the drift, is kept.
    void restart() { fresh_ = true; }
    bool restarting() const { return fresh_; } // no measurement since the restart
    // The average measured elsewhere (over a stretch after a stall), as if it were this one's.
    void setAverage(double frames) {
        average_ = frames;
        fresh_ = false;
    }

  private:
    double rate_;
    double target_;
    double average_ = 0;
    double integral_ = 0; // seconds of error times seconds
    double ratio_ = 1;
    bool fresh_ = true;
};

// How the frames reach an output. Paced: in real time, as a monitor plays them, so a device
// output holds its delay short and steady by resampling as the two clocks drift apart (frames
// that came while the device started, or far too many after a stall, are left out), and
// flush() does not wait. PacedWhole: the same for a player of a recording, which wants every
// frame: a slow start delays the sound instead, and write() waits for room. Unpaced: as fast
// as they come (fast mode), so a device output takes every frame unchanged, and write() and
// flush() wait for room while the device plays.
enum class AudioOutTiming { Paced, PacedWhole, Unpaced };

// Opens the output a setting names at `rate` frames a second. A WAV file is created (its
// header is patched at every flush() and at the end, so a run cut short leaves a valid file);
// it must be a regular file or not exist. Returns nullptr with a one-line `error` when it
// cannot be opened. A sound device is opened by the output's own playback thread, so the
// caller never waits for it: one that does not open shows in failure() soon after (at once
// after an unpaced flush()).
std::unique_ptr<AudioOut> OpenAudioOut(const AudioOutSetting& setting, int rate, std::string& error,
                                       AudioOutTiming timing = AudioOutTiming::Paced);

// The most frames a WAV file's header can describe.
constexpr uint64_t WavMaxFrames = (0xFFFFFFFFull - 36) / 4;
// A WAV output that stores at most `maxFrames` frames (a test reaches the limit with it).
std::unique_ptr<AudioOut> OpenWavOut(const std::string& path, int rate, std::string& error,
                                     uint64_t maxFrames = WavMaxFrames);

// The same, for a player that goes on without sound: a sound device that does not open, or
// stops working, turns into the null output after `noDevice` has been told why, once. A WAV
// file that cannot be made is still nullptr with `error`.
std::unique_ptr<AudioOut> OpenAudioOutOrNull(const AudioOutSetting& setting, int rate,
                                             std::string& error, AudioOutTiming timing,
                                             void (*noDevice)(const std::string& reason));

} // namespace pcsim
