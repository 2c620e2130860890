/*
 * Runs a private sound server out of a scratch folder and works it through command-line clients;
 * beside it stand helpers that make a test sine and judge a recording of one. The constructor
 * first writes the configuration and fills env_, because the daemons and the clients are all
 * started with that map, then starts the daemons and polls until pactl gets an answer. Failures
 * end up as text in error_, which is what ok() reads. processes_ keeps the order of starting, and
 * pausing, killing and the destructor rely on it. SineWav makes the signal, ReadRawStereo loads
 * what a recorder wrote, and FindSineFaults compares the two by slope and silence.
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

// Shifts instead of a memory copy make the bytes the same on any host: 0x1234 is appended as 34
// 12.
void PutLe16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
// The low half goes first: 44100 (0x0000AC44) is appended as 44 AC 00 00.
void PutLe32(std::string& s, uint32_t v) {
    PutLe16(s, static_cast<uint16_t>(v & 0xFFFF));
    PutLe16(s, static_cast<uint16_t>(v >> 16));
}

// Waits until `path` is there while `process` runs, at most `seconds`.
bool WaitForFile(const std::string& path, ChildProcess& process, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A process that has ended cuts the wait short, so a daemon that fails at once does not cost
    // the whole timeout.
    while (!std::filesystem::exists(path) && process.running() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked afresh, whatever ended the loop: a file that appeared just at the deadline still
    // counts.
    return std::filesystem::exists(path);
}

} // namespace

std::vector<SoundServerKind> SoundServerKinds() {
    return {SoundServerKind::PulseAudio, SoundServerKind::PipeWire};
}

std::string SoundServerName(SoundServerKind kind) {
    return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

SoundServer::SoundServer(SoundServerKind kind, int rate) : kind_(kind), rate_(rate) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. folder_ is
    // set only once it succeeds, and the destructor removes nothing while folder_ is empty.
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
    // The runtime folder must be open to its owner only, while create_directories leaves the mode
    // to the umask.
    chmod(runtime.c_str(), 0700);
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
    // Capturing from the input device opens "input.monitor", so it hears what is played into that
    // sink; the speakers device opens the sink itself.
    std::ofstream(alsaConf) << pluginLine << "pcm." << InputDevice << " { type pulse; device \""
                            << InputSink << ".monitor\" }\n"
                            << "pcm." << SpeakersDevice << " { type pulse; device \""
                            << SpeakersSink << "\" }\n";
    const std::string clientConf = folder_ + "/client.conf";
    // Otherwise a client that finds no server could start one of its own, and a test that kills
    // the server would not see it gone.
    std::ofstream(clientConf) << "autospawn = no\n";
    // PULSE_SERVER must name the same socket that waitForAnswer looks for under the runtime
    // folder.
    env_ = {{"XDG_RUNTIME_DIR", runtime},
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"ALSA_CONFIG_PATH", alsaConf},
            {"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
            {"PULSE_CLIENTCONFIG", clientConf}};
    if (kind_ == SoundServerKind::PipeWire)
        startPipeWire(runtime);
    else
        startPulseAudio(runtime);
}

void SoundServer::startPulseAudio(const std::string& runtime) {
    // The leading space separates these from the sink's name; module and arguments travel as one
    // string, such as "module-null-sink sink_name=input rate=44100 format=s16le channels=2".
    const std::string sinkArgs = " rate=" + std::to_string(rate_) + " format=s16le channels=2";
    // With -n the default startup script is skipped, so just the modules named here are loaded.
    // Staying in the foreground keeps the child's pid the daemon's own, and an idle time of -1
    // keeps it up while no client is connected.
    processes_.emplace_back(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--log-target=stderr",
            "--load=module-null-sink sink_name=" + std::string(InputSink) + sinkArgs,
            "--load=module-null-sink sink_name=" + std::string(SpeakersSink) + sinkArgs,
            "--load=module-native-protocol-unix"},
        env_, folder_ + "/daemon.log");
    waitForAnswer(runtime, "the PulseAudio daemon");
}

void SoundServer::startPipeWire(const std::string& runtime) {
    // wireplumber quits without a session bus; the rig's own is ended with the rest.
    const std::string bus = runtime + "/bus";
    // Set before the first child starts, so the daemons and later clients all find this bus.
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
    processes_.emplace_back(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                     "--nopidfile", "--address=unix:path=" + bus},
                            env_, folder_ + "/dbus.log");
    if (!WaitForFile(bus, processes_.back(), 5)) {
        error_ = "the session bus did not start (see " + folder_ + "/dbus.log)";
        return;
    }
    // The session manager and the pulse server quit when pipewire's socket is not there yet.
    processes_.emplace_back(std::vector<std::string>{"pipewire"}, env_, folder_ + "/pipewire.log");
    if (!WaitForFile(runtime + "/pipewire-0", processes_.back(), 10)) {
        error_ = "pipewire made no socket (see " + folder_ + "/pipewire.log)";
        return;
    }
    for (const char* program : {"wireplumber", "pipewire-pulse"})
        processes_.emplace_back(std::vector<std::string>{program}, env_,
                                folder_ + "/" + program + ".log");
    if (!waitForAnswer(runtime, "PipeWire"))
        return;
    const std::string sinkArgs = " rate=" + std::to_string(rate_) + " format=s16le channels=2";
    // The sinks are loaded by a client here, so this has to come after the server answers; a
    // failure leaves the daemons running until the destructor.
    for (const char* sink : {InputSink, SpeakersSink}) {
        if (run({"pactl", "load-module", "module-null-sink",
                 "sink_name=" + std::string(sink) + sinkArgs}) != 0) {
            error_ = std::string("PipeWire did not make the null sink ") + sink;
            return;
        }
    }
}

bool SoundServer::waitForAnswer(const std::string& runtime, const std::string& what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        // One ended process fails the whole start, the session bus included.
        for (ChildProcess& p : processes_) {
            if (!p.running()) {
                error_ = what + " ended at its start (see the logs in " + folder_ + ")";
                return false;
            }
        }
        // The socket's presence is checked first to spare a pactl run that could not connect; the
        // socket alone does not prove that the server answers.
        if (std::filesystem::exists(runtime + "/pulse/native") &&
            run({"pactl", "list", "short", "sinks"}) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = what + " did not answer within 15 s";
    return false;
}

SoundServer::~SoundServer() {
    // Paused processes take the end too; the last started goes first.
    for (ChildProcess& p : processes_)
        p.signal(SIGCONT);
    // Reverse order ends the PipeWire programs before the pipewire they connect to, and the bus
    // last. The folder goes only afterwards, as their logs and sockets are in it.
    for (auto p = processes_.rbegin(); p != processes_.rend(); ++p)
        p->stop(SIGTERM);
    if (!folder_.empty()) {
        std::error_code ignored;
        // RIG_KEEP set to any value, even an empty one, keeps the folder.
        if (!getenv("RIG_KEEP") && error_.empty()) // a failed start keeps its logs
            std::filesystem::remove_all(folder_, ignored);
    }
}

// Values already set are overwritten and not put back, so they outlast the rig and pass to
// children started later.
void SoundServer::applyToThisProcess() const {
    for (const auto& [name, value] : env_)
        setenv(name.c_str(), value.c_str(), 1);
}

std::vector<pid_t> SoundServer::pids() const {
    std::vector<pid_t> out;
    for (const ChildProcess& p : processes_)
        if (p.pid() > 0)
            out.push_back(p.pid());
    return out;
}

// PipeWire's session bus stays: it is no part of the sound server.
void SoundServer::kill() {
    // Index 0 is the session bus on PipeWire. The loop counts one past the element so that the
    // unsigned index cannot wrap: four processes are killed as 3, 2, 1.
    const size_t first = kind_ == SoundServerKind::PipeWire ? 1 : 0;
    for (size_t i = processes_.size(); i > first; --i)
        processes_[i - 1].stop(SIGKILL);
}

void SoundServer::pause(bool paused) {
    const size_t first = kind_ == SoundServerKind::PipeWire ? 1 : 0;
    for (size_t i = first; i < processes_.size(); ++i)
        processes_[i].signal(paused ? SIGSTOP : SIGCONT);
}

ChildProcess SoundServer::record(const std::string& sink, const std::string& rawPath,
                                 int latencyMs) const {
    std::vector<std::string> argv = {
        "parecord",        "--raw",          "-d",
        sink + ".monitor", "--format=s16le", "--rate=" + std::to_string(rate_),
        "--channels=2"};
    if (latencyMs > 0)
        argv.push_back("--latency-msec=" + std::to_string(latencyMs));
    argv.push_back(rawPath);
    // The recorder is not added to processes_: it belongs to the caller, and pause() and kill() do
    // not touch it.
    return ChildProcess(argv, env_);
}

ChildProcess SoundServer::play(const std::string& sink, const std::string& wavPath,
                               int latencyMs) const {
    return ChildProcess(
        {"paplay", "-d", sink, "--latency-msec=" + std::to_string(latencyMs), wavPath}, env_);
}

int SoundServer::run(const std::vector<std::string>& argv) const {
    ChildProcess child(argv, env_);
    const int status = child.wait();
    // A client ended by a signal gives -1, so it cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SoundServer::arecordFirstFrameSeconds(const std::string& device) const {
    const std::string out = folder_ + "/arecord-first.raw";
    // Bytes left by an earlier call would count as the first frame.
    std::filesystem::remove(out);
    // Taken before the process is started, so the result includes arecord's own startup.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess arecord({"arecord", "-q", "-D", device, "-f", "S16_LE", "-c", "2", "-r",
                          std::to_string(rate_), "-t", "raw"},
                         env_, out);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::error_code ignored;
        // One frame is 2 channels of 2 bytes. On an error file_size returns the largest value,
        // which would pass the comparison, hence the second check.
        if (std::filesystem::file_size(out, ignored) >= 4 && !ignored)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

std::vector<int16_t> ReadRawStereo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> samples;
    char b[2];
    // A lone last byte fails the read and is dropped. The low byte must go through uint8_t: E0 2E
    // is 12000, but a signed E0 would fill the high byte with ones.
    while (in.read(b, 2))
        samples.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8));
    if (samples.size() % 2)
        samples.pop_back();
    return samples;
}

// Trims silence at both ends, then scans once between them. An entirely silent recording gives
// startFrame equal to endFrame and no faults, so callers have to check the length too.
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
        // A sine crossing zero may give a silent frame as well; such short runs stay under
        // holeFrames. The step into silence is not judged, but the step out of it is.
        if (silent(i)) {
            ++run;
            continue;
        }
        // A run is counted when sound returns. The last frame before endFrame has sound, so no run
        // is left over.
        if (run >= holeFrames) {
            ++f.holes;
            f.longestHole = std::max(f.longestHole, run);
        }
        run = 0;
        if (i > f.startFrame) {
            for (int c = 0; c < 2; ++c) {
                // For 1000 Hz at amplitude 12000 and 44100 frames a second, the limit is about
                // 1797.
                const double step = std::abs(stereo[2 * i + c] - stereo[2 * (i - 1) + c]);
                if (step > steepest) {
                    if (f.clicks == 0)
                        f.firstClick = i;
                    ++f.clicks;
                    // A jump in both channels is one click, as frames are counted.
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
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
    // data: 4 s at 44100 is 176400 frames, 705600 bytes, and 705636 here.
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
        // The amplitude must stay within 32767 to fit a sample. Frame 0 is zero, so FindSineFaults
        // sees the sound start a frame later.
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
        PutLe16(wav, static_cast<uint16_t>(v));
        PutLe16(wav, static_cast<uint16_t>(v));
    }
    return wav;
}

} // namespace toolkit_test
