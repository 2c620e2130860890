/*
 * Runs a private PulseAudio daemon out of a scratch folder and supplies the sine tools that judge
 * what passed through it. The constructor writes the ALSA and client configuration, gathers the
 * clients' variables in env_, starts the daemon and waits until it answers; a failure is left as
 * text in error_, so ok() has to be checked first. The clients launched here get env_, which is
 * what points them at this daemon. A test writes SineWav to a file, plays it while record() runs,
 * and hands the samples from ReadRawStereo to FindSineFaults.
 */
#include "tests/sound_server/sound_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace toolkit_test {

namespace {

void PutLe16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
// Low half first, so 44100 (0xAC44) becomes the bytes 44 AC 00 00.
void PutLe32(std::string& s, uint32_t v) {
    PutLe16(s, static_cast<uint16_t>(v & 0xFFFF));
    PutLe16(s, static_cast<uint16_t>(v >> 16));
}

} // namespace

// The one return that leaves error_ empty is the one after pactl succeeds; the others set it
// first, and ok() relies on that.
SoundServer::SoundServer(int rate) : rate_(rate) {
    char name[] = "/tmp/sound-server-XXXXXX";
    if (!mkdtemp(name)) {
        error_ = "no scratch folder";
        return;
    }
    folder_ = name;
    const std::string runtime = folder_ + "/run";
    const std::string home = folder_ + "/home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    chmod(runtime.c_str(), 0700);
    const std::string plugin = "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so";
    std::string pluginLine;
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
          "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"}) {
        const std::string path = std::string(dir) + "/libasound_module_pcm_pulse.so";
        if (std::filesystem::exists(path)) {
            pluginLine = "pcm_type.pulse { lib \"" + path + "\" }\n";
            break;
        }
    }
    if (pluginLine.empty()) {
        error_ = "alsa-lib's pulse plugin is not installed (libasound2-plugins)";
        return;
    }
    const std::string alsaConf = folder_ + "/asound.conf";
    // ALSA_CONFIG_PATH puts this file in place of the system's configuration, so it has to name
    // the plugin library itself as well as the two devices.
    std::ofstream(alsaConf) << pluginLine << "pcm." << InputDevice << " { type pulse; device \""
                            << InputSink << ".monitor\" }\n"
                            << "pcm." << SpeakersDevice << " { type pulse; device \""
                            << SpeakersSink << "\" }\n";
    const std::string clientConf = folder_ + "/client.conf";
    // With autospawn on, a client that finds no server could start one, and a killed daemon would
    // seem to come back.
    std::ofstream(clientConf) << "autospawn = no\n";
    env_ = {{"XDG_RUNTIME_DIR", runtime},
            {"HOME", home},
            {"ALSA_CONFIG_PATH", alsaConf},
            {"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
            {"PULSE_CLIENTCONFIG", clientConf}};

    const std::string sinkArgs = " rate=" + std::to_string(rate) + " format=s16le channels=2";
    // -n skips the default startup script, so the modules loaded are the ones named here; an idle
    // time of -1 keeps the daemon up while no client is connected.
    daemon_ =
        ChildProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                      "--load=module-null-sink sink_name=" + std::string(InputSink) + sinkArgs,
                      "--load=module-null-sink sink_name=" + std::string(SpeakersSink) + sinkArgs,
                      "--load=module-native-protocol-unix"},
                     env_, folder_ + "/daemon.log");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        if (!daemon_.running()) {
            error_ = "the PulseAudio daemon ended at its start (see " + folder_ + "/daemon.log)";
            return;
        }
        // The socket file alone does not show that requests are served, so pactl must also
        // succeed; until the file exists pactl is not even started.
        if (std::filesystem::exists(runtime + "/pulse/native") &&
            run({"pactl", "list", "short", "sinks"}) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "the PulseAudio daemon did not answer within 15 s";
}

SoundServer::~SoundServer() {
    daemon_.signal(SIGCONT); // a paused daemon takes the end too
    daemon_.stop(SIGTERM);
    if (!folder_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // RIG_KEEP set to any value keeps the folder, daemon.log included.
        std::error_code ignored;
        if (!getenv("RIG_KEEP"))
            std::filesystem::remove_all(folder_, ignored);
    }
}

// Replaces variables already set, HOME among them, and nothing puts the old values back.
void SoundServer::applyToThisProcess() const {
    for (const auto& [name, value] : env_)
        setenv(name.c_str(), value.c_str(), 1);
}

void SoundServer::kill() {
    daemon_.stop(SIGKILL);
}

void SoundServer::pause(bool paused) {
    daemon_.signal(paused ? SIGSTOP : SIGCONT);
}

ChildProcess SoundServer::record(const std::string& sink, const std::string& rawPath) const {
    // Rate, format and channels are those the sinks were loaded with, so the samples need no
    // conversion on the way to the file.
    return ChildProcess({"parecord", "--raw", "-d", sink + ".monitor", "--format=s16le",
                         "--rate=" + std::to_string(rate_), "--channels=2", "--latency-msec=10",
                         rawPath},
                        env_);
}

ChildProcess SoundServer::play(const std::string& sink, const std::string& wavPath,
                               int latencyMs) const {
    return ChildProcess(
        {"paplay", "-d", sink, "--latency-msec=" + std::to_string(latencyMs), wavPath}, env_);
}

// Blocks until the command ends. A command ended by a signal gives -1, so a comparison with 0
// fails for it too.
int SoundServer::run(const std::vector<std::string>& argv) const {
    ChildProcess child(argv, env_);
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SoundServer::arecordFirstFrameSeconds(const std::string& device) const {
    const std::string out = folder_ + "/arecord-first.raw";
    // A file left by an earlier call would already hold a frame and end the wait at once.
    std::filesystem::remove(out);
    const auto start = std::chrono::steady_clock::now();
    ChildProcess arecord({"arecord", "-q", "-D", device, "-f", "S16_LE", "-c", "2", "-r",
                          std::to_string(rate_), "-t", "raw"},
                         env_, out);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::error_code ignored;
        // Four bytes are one frame: two channels of two bytes. On an error file_size returns the
        // largest value, which passes the size check, so the error code must be looked at too.
        if (std::filesystem::file_size(out, ignored) >= 4 && !ignored)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

// A file that cannot be opened gives an empty vector. The bytes go through uint8_t because a
// negative char would spread its sign over the high byte.
std::vector<int16_t> ReadRawStereo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> samples;
    char b[2];
    while (in.read(b, 2))
        samples.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8));
    // A recording cut off between the channels loses its half frame, so size() / 2 counts whole
    // frames.
    if (samples.size() % 2)
        samples.pop_back();
    return samples;
}

// Silence before and after the sound is trimmed first, then one pass counts holes and clicks. With
// no sound at all, startFrame and endFrame both equal the frame count and no fault is reported, so
// callers must also check the length heard.
SineFaults FindSineFaults(const std::vector<int16_t>& stereo, double frequency, double amplitude,
                          int rate, size_t holeFrames) {
    SineFaults f;
    const size_t frames = stereo.size() / 2;
    auto silent = [&](size_t i) { return stereo[2 * i] == 0 && stereo[2 * i + 1] == 0; };
    while (f.startFrame < frames && silent(f.startFrame))
        ++f.startFrame;
    f.endFrame = frames;
    while (f.endFrame > f.startFrame && silent(f.endFrame - 1))
        --f.endFrame;
    // The sine's steepest step, with room for rounding.
    const double steepest = 2 * M_PI * frequency / rate * amplitude * 1.05 + 2;
    size_t run = 0;
    for (size_t i = f.startFrame; i < f.endFrame; ++i) {
        if (silent(i)) {
            ++run;
            continue;
        }
        // A sine's own zero crossing is a silent run too, but far shorter than the default 32
        // frames. The last frame before endFrame has sound, so each run is closed here.
        if (run >= holeFrames) {
            ++f.holes;
            f.longestHole = std::max(f.longestHole, run);
        }
        run = 0;
        if (i > f.startFrame) {
            for (int c = 0; c < 2; ++c) {
                const double step = std::abs(stereo[2 * i + c] - stereo[2 * (i - 1) + c]);
                // For 1000 Hz, amplitude 16000 and rate 44100 the limit is about 2396: 2280 for
                // the sine, 5% more, plus 2.
                if (step > steepest) {
                    if (f.clicks == 0)
                        f.firstClick = i;
                    ++f.clicks;
                    // A frame counts as one click even when both channels jump.
                    break;
                }
            }
        }
    }
    return f;
}

std::string SineWav(int rate, double frequency, double amplitude, double seconds) {
    const auto frames = static_cast<uint32_t>(rate * seconds);
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8 bytes of the 44-byte header: 2 s at 44100 is 88200
    // frames, 352800 data bytes, and 352836 here.
    PutLe32(wav, 36 + frames * 4);
    wav += "WAVEfmt ";
    PutLe32(wav, 16);
    PutLe16(wav, 1);
    PutLe16(wav, 2);
    PutLe32(wav, static_cast<uint32_t>(rate));
    PutLe32(wav, static_cast<uint32_t>(rate) * 4);
    PutLe16(wav, 4);
    PutLe16(wav, 16);
    wav += "data";
    PutLe32(wav, frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
        PutLe16(wav, static_cast<uint16_t>(v));
        PutLe16(wav, static_cast<uint16_t>(v));
    }
    return wav;
}

} // namespace toolkit_test
