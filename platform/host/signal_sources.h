// Where the receiver card's S/PDIF stream comes from: the PCSIM_SPDIF setting and the sources
// behind it (built-in generator, WAV file, raw file, silence, no stream).
#pragma once

#include "signal_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pcsim {

// A live device's delivery against its own timeline (the wall clock at the nominal rate): a
// device that drops frames without telling (a sound server whose client was stopped for
// longer than it holds) stays behind for good, while one that is only late catches up with a
// burst. The lead of what came over the timeline is followed window by window; a window
// whose highest lead is more than DropSeconds below the window's before counts the
// difference as lost, and a later rise gives back what was counted for a late burst.
class DeliveryTimeline {
  public:
    static constexpr double WindowSeconds = 0.5;
    static constexpr double DropSeconds = 0.1; // well above a sound server's jitter

    explicit DeliveryTimeline(int rate) : rate_(rate) {}
    // By wall time `seconds` the device has given `frames` in all (what it holds included).
    void note(double seconds, uint64_t frames);
    // The device restarted (after an overrun counted elsewhere): a new timeline.
    void restart() { *this = DeliveryTimeline(rate_); }
    // Frames the device dropped, the current window's shortfall included.
    uint64_t lost() const;

  private:
    int rate_;
    bool started_ = false;
    double origin_ = 0;      // wall time of the first note
    uint64_t base_ = 0;      // frames at the first note
    double windowStart_ = 0; // the current window
    double windowLead_ = 0;  // its highest lead, in frames
    bool haveLevel_ = false;
    double level_ = 0;   // the highest lead of the window before
    double counted_ = 0; // lost, in frames
};

struct SpdifSetting {
    enum class Kind { Tone, Wav, Raw, Silence, None, Alsa, Pulse };
    Kind kind = Kind::Tone;
    std::string path; // wav, raw: host file; alsa: device name; pulse: source (empty: default)
    int rate = 44100; // tone, raw, silence, alsa, pulse; wav: the file's own rate once opened
    int ppm = 0;      // source clock offset
    bool firstRight = false;
    std::optional<double> stopSeconds;
    bool loop = false;
};

// Opens the source a setting names. A WAV that is not 16-bit stereo PCM, or a missing file,
// gives nullptr and a one-line message naming the file. For wav, setting.rate is set to the
// file's rate.
std::unique_ptr<SignalSource> OpenSignalSource(SpdifSetting& setting, std::string& error);

// Live capture, S16_LE stereo at `rate`, from an ALSA capture device (alsa_source.cpp; only in
// builds with PCSIM_WITH_ALSA). A thread of its own takes what the device delivers from the
// moment it opens; read() blocks until the frames asked for are there or the capture ends.
std::unique_ptr<SignalSource> OpenAlsaSource(const std::string& device, int rate,
                                             std::string& error);

// The same from a sound server's source (PulseAudio, or PipeWire's pulse server), as its own
// client (pulse_source.cpp; only in builds with PCSIM_WITH_PULSE). An empty name is the
// server's default source.
std::unique_ptr<SignalSource> OpenPulseSource(const std::string& source, int rate,
                                              std::string& error);

} // namespace pcsim
