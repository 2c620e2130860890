// A sound device as the host's output plays on it: the player (platform/host/audio_out_device.cpp)
// keeps the queue, the fill control and the resampler, and hands frames to a device of either
// kind (a card through ALSA, a sound server natively), from its own thread.
#pragma once

#include "audio_outputs.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pcsim {

class PlaybackDevice {
  public:
    virtual ~PlaybackDevice() = default;

    // How the device is named in a note, as in "sound device hw:0" (set once opened).
    virtual std::string label() const = 0;
    // Opens the device for 16-bit stereo at `rate`: `paced`, holding a short delay and started
    // once full; otherwise a longer buffer. Gives back its buffer and the frames it takes at a
    // time. False with a one-line `error`.
    virtual bool open(int rate, bool paced, size_t& buffer, size_t& period, std::string& error) = 0;

    enum class Wrote { Some, RanDry, Failed };
    // Hands frames over, waiting for room: `taken` of them (maybe none). RanDry: it had run
    // dry, nothing was taken, and it takes frames again as a new start. Failed: `error` says
    // why, in one line.
    virtual Wrote write(const int16_t* frames, size_t count, size_t& taken, std::string& error) = 0;
    // Frames handed over and not yet heard; false when the device cannot tell. 0 for one
    // that ran dry unseen.
    virtual bool delay(long& frames) = 0;
    // Whether it ran dry since it last took frames.
    virtual bool ranDry() = 0;
    // Ready for a new start, from empty. False when it cannot be.
    virtual bool prepare() = 0;
    // The end: what it holds is played first when `drain`, then it is closed.
    virtual void close(bool drain) = 0;
};

std::unique_ptr<PlaybackDevice> MakeAlsaDevice(const std::string& name);
std::unique_ptr<PlaybackDevice> MakePulseDevice(const std::string& sink);
// A sound server's default sink when a server answers, otherwise ALSA's "default".
std::unique_ptr<PlaybackDevice> MakeDefaultDevice();

// The output that plays on `device`, opened on the output's own thread; `writerPpm`, the
// writer's clock against its rate where it is known, is where the drift control starts.
std::unique_ptr<AudioOut> OpenDeviceOut(std::unique_ptr<PlaybackDevice> device, int rate,
                                        AudioOutTiming timing, int writerPpm = 0);

} // namespace pcsim
