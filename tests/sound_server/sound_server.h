// A real sound server for the tests: a private PulseAudio daemon (its own runtime folder and
// home, no hardware, no desktop session) with two null sinks, "input" standing for the S/PDIF
// input and "speakers" for what the user hears, reached through alsa-lib's pulse plugin in a
// private ALSA configuration. What a program plays on `SpeakersDevice` is taken from the
// speakers' monitor; what is played into the input sink is captured on `InputDevice`.
#pragma once

#include "tests/programs/child_process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolkit_test {

class SoundServer {
  public:
    static constexpr const char* InputDevice = "rig_input";       // capture: the input sink
    static constexpr const char* SpeakersDevice = "rig_speakers"; // playback: the speakers
    static constexpr const char* InputSink = "input";
    static constexpr const char* SpeakersSink = "speakers";

    // Starts the daemon with both sinks at `rate`; ok() tells whether it runs.
    explicit SoundServer(int rate = 44100);
    ~SoundServer(); // ends the daemon and removes its folder
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }
    int rate() const { return rate_; }

    // What a client of the rig needs in its environment (runtime folder, home, the private
    // ALSA configuration, the server's socket, no autospawn).
    const std::map<std::string, std::string>& env() const { return env_; }
    // The same environment given to this process, for in-process ALSA use.
    void applyToThisProcess() const;

    // Ends the daemon at once, as a crash would.
    void kill();
    // Stops the daemon (SIGSTOP) as a hung server, or lets it go on; its clients stay connected.
    void pause(bool paused);

    // Records what reaches `sink`'s monitor into a raw 16-bit stereo file until stopped.
    ChildProcess record(const std::string& sink, const std::string& rawPath) const;
    // Plays a WAV file into `sink` (paced by the server), `latencyMs` queued in the server: a
    // longer queue does not run dry on a loaded machine, but beyond about 100 ms the sink
    // renders, and its monitor delivers, in larger blocks.
    ChildProcess play(const std::string& sink, const std::string& wavPath,
                      int latencyMs = 10) const;
    // Runs a client command of the rig's to its end; its exit status.
    int run(const std::vector<std::string>& argv) const;
    // Wall seconds from starting arecord on `device` (16-bit stereo at the rig's rate, its
    // own buffer settings) to its first frame; a negative value when none came in 10 s.
    double arecordFirstFrameSeconds(const std::string& device) const;

  private:
    int rate_;
    std::string folder_;
    std::string error_;
    std::map<std::string, std::string> env_;
    ChildProcess daemon_;
};

// Interleaved stereo samples of a raw file.
std::vector<int16_t> ReadRawStereo(const std::string& path);

// What a listener hears wrong in a recorded sine: steps larger than the sine's own steepest
// (clicks) and runs of silence after the sound first starts (holes).
struct SineFaults {
    size_t startFrame = 0;  // first frame with sound
    size_t endFrame = 0;    // one past the last frame with sound
    size_t clicks = 0;      // frames whose step exceeds the sine's steepest
    size_t holes = 0;       // silent runs of at least `holeFrames` between start and end
    size_t longestHole = 0; // frames
    size_t firstClick = 0;  // frame of the first click, when any
};
SineFaults FindSineFaults(const std::vector<int16_t>& stereo, double frequency, double amplitude,
                          int rate, size_t holeFrames = 32);

// A WAV file holding a stereo sine, both channels alike.
std::string SineWav(int rate, double frequency, double amplitude, double seconds);

} // namespace toolkit_test
