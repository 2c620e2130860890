// A real sound server for the tests, of either kind users have: a private PulseAudio daemon, or
// PipeWire (pipewire, wireplumber and pipewire-pulse on a session bus of their own), each with
// its own runtime folder and home, no hardware, no desktop session. Two null sinks, "input"
// standing for the S/PDIF input and "speakers" for what the user hears, are reached through the
// server's PulseAudio protocol and through alsa-lib's pulse plugin in a private ALSA
// configuration. What a program plays on `SpeakersDevice` (or natively on `SpeakersSink`) is
// taken from the speakers' monitor; what is played into the input sink is captured on
// `InputDevice`. Every process of the rig is ended by its pid, also when a test fails.
#pragma once

#include "tests/programs/child_process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolkit_test {

enum class SoundServerKind { PulseAudio, PipeWire };

// The kinds every sound-server test runs on, as a test parameter:
// INSTANTIATE_TEST_SUITE_P(Servers, T, ::testing::ValuesIn(SoundServerKinds()), ...).
std::vector<SoundServerKind> SoundServerKinds();
// "PulseAudio" or "PipeWire", fit for a test's name.
std::string SoundServerName(SoundServerKind kind);

class SoundServer {
  public:
    static constexpr const char* InputDevice = "rig_input";       // capture: the input sink
    static constexpr const char* SpeakersDevice = "rig_speakers"; // playback: the speakers
    static constexpr const char* InputSink = "input";
    static constexpr const char* SpeakersSink = "speakers";

    // Starts the server with both sinks at `rate`; ok() tells whether it runs.
    explicit SoundServer(int rate = 44100) : SoundServer(SoundServerKind::PulseAudio, rate) {}
    explicit SoundServer(SoundServerKind kind, int rate = 44100);
    ~SoundServer(); // ends the server's processes and removes its folder
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }
    int rate() const { return rate_; }
    SoundServerKind kind() const { return kind_; }
    // The pids of the rig's processes still running.
    std::vector<pid_t> pids() const;

    // What a client of the rig needs in its environment (runtime folder, home, the private
    // ALSA configuration, the server's socket, no autospawn).
    const std::map<std::string, std::string>& env() const { return env_; }
    // The same environment given to this process, for in-process ALSA use.
    void applyToThisProcess() const;

    // Ends the server at once, as a crash would.
    void kill();
    // Stops the server (SIGSTOP) as a hung one, or lets it go on; its clients stay connected.
    void pause(bool paused);

    // Records what reaches `sink`'s monitor into a raw 16-bit stereo file until stopped, as a
    // second client on the server: `latencyMs` asked of the server (0: the recorder's default,
    // which on PipeWire leaves the graph's quantum as it is; a short one makes it smaller).
    ChildProcess record(const std::string& sink, const std::string& rawPath,
                        int latencyMs = 10) const;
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
    void startPulseAudio(const std::string& runtime);
    void startPipeWire(const std::string& runtime);
    // Waits until the server answers its PulseAudio protocol; false with error_ set.
    bool waitForAnswer(const std::string& runtime, const std::string& what);

    SoundServerKind kind_;
    int rate_;
    std::string folder_;
    std::string error_;
    std::map<std::string, std::string> env_;
    // The server's processes in the order they were started (PulseAudio: the daemon;
    // PipeWire: the session bus, pipewire, wireplumber, pipewire-pulse).
    std::vector<ChildProcess> processes_;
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
