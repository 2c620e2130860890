// What the receiver card's stream comes from: frames at the source's rate. The host floor
// implements it (generator, files, live capture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcsim {

// The frame rates a stream may have (a source's, a WAV file's).
constexpr int MinSourceRate = 1000;
constexpr int MaxSourceRate = 200000;

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    // Frames (stereo samples) per second the source sends at.
    virtual int rate() const = 0;
    // Fills up to `frames` stereo frames, left then right word, into `out`; returns the frames
    // given. Fewer than asked (0 included) means the stream has ended.
    virtual size_t read(int16_t* out, size_t frames) = 0;

    // A live source (a capture device) delivers its frames as its own clock gives them; the
    // calls below tell what it holds at the moment. A file or generator has every frame at
    // once and is not live.
    virtual bool live() const { return false; }
    // Frames that read() gives now without waiting.
    virtual size_t available() { return 0; }
    // True once nothing more will come beyond what is available.
    virtual bool ended() { return false; }
    // Frames the device delivered that were lost before they could be read (overruns).
    virtual uint64_t lostFrames() const { return 0; }
    // Why they were lost, as a note ends ("the capture device overran").
    virtual std::string lossCause() const { return "the capture device overran"; }
    // Why a live stream ended early (a capture that failed), or empty.
    virtual std::string failure() const { return {}; }
    // Waits up to `seconds` for a live device's first frames and for its rate (about a third
    // of a second of deliveries): true once the frames came.
    virtual bool waitForData(double) { return true; }
    // Frames a second a live device delivers at, measured against the host's monotonic
    // clock; 0 while not known.
    virtual double deliveryRate() const { return 0; }
    // Ends a live capture without waiting long for a device that stopped answering; gives a
    // note for the end when it did, or empty. Nothing is read after it.
    virtual std::string close() { return {}; }
};

} // namespace pcsim
