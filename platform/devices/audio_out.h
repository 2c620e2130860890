// Where a device's played sound goes: 16-bit stereo frames as they are played. The host
// floor implements it (a WAV file, nothing, the host's sound device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

class AudioOut {
  public:
    virtual ~AudioOut() = default;
    // Frames per second the output was opened with.
    virtual int rate() const = 0;
    // Takes `frames` interleaved stereo frames (left, right) as they are played. Never
    // blocks for long: a device output buffers them and plays them at its own pace.
    virtual void write(const int16_t* samples, size_t frames) = 0;
    // The sound ends here for now: everything written so far is stored, or handed to the
    // device (a paced device output plays it on at its own pace and may run dry after it; its
    // destruction waits for the end). The output stays usable.
    virtual void flush() = 0;
    // Frames taken so far.
    virtual uint64_t framesWritten() const = 0;
    // A one-line description of a failure (a device that did not open, a write that failed),
    // or empty.
    virtual std::string failure() const = 0;

    // What a device output did to keep playing. Files and the null output do none of it.
    struct Stats {
        uint64_t underruns = 0; // gaps: the sound ran out while playing (heard as a gap)
        uint64_t dropped = 0;   // frames left out after the sound started (heard as a jump)
        uint64_t silence = 0;   // frames of silence played in gaps
        uint64_t unplayed = 0;  // frames that came before the device first played, never heard
        // The host's delay (the device's own plus the queue), averaged, in seconds: now and
        // its range once settled after each start.
        double delay = 0, delayMin = 0, delayMax = 0;
        // The resampling ratio (frames taken per frame played) less 1, in ppm: now and its
        // range over the run.
        double ratePpm = 0, ratePpmMin = 0, ratePpmMax = 0;
    };
    virtual Stats stats() const { return {}; }
};

// Where a device's output goes, as a setting names it.
struct AudioOutSetting {
    // Default: a sound server's default sink when one answers, ALSA's "default" device
    // otherwise (chosen when the output opens).
    enum class Kind { Null, Wav, Alsa, Pulse, Default };
    Kind kind = Kind::Null;
    // wav: the host file; alsa: the device name ("default" when empty); pulse: the sound
    // server's sink (its default when empty)
    std::string target;
    // The writer's clock against its nominal rate where it is known (a simulated card's),
    // in ppm: a device output starts its drift control there.
    int writerPpm = 0;
};

// Whether the setting names a sound device (opened on its own thread, and able to fail
// while playing) rather than a file or nothing.
inline bool IsSoundDevice(const AudioOutSetting& setting) {
    return setting.kind == AudioOutSetting::Kind::Alsa ||
           setting.kind == AudioOutSetting::Kind::Pulse ||
           setting.kind == AudioOutSetting::Kind::Default;
}

// PCSIM_SB's out= and PCSIM_WAVEOUT: "null", "wav:PATH", "pulse", "pulse:SINK", "alsa" or
// "alsa:DEVICE".
std::optional<AudioOutSetting> ParseAudioOut(std::string_view text, std::string& error);

} // namespace pcsim
