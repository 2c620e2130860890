// Opening the host's side of the devices: the signal source, the parallel port's link, the
// disks, the sound output and the run's output files.
#include "session_parts.h"

#include "audio_outputs.h"
#include "disk_images.h"
#include "options.h"
#include "ppdev.h"
#include "run_outputs.h"
#include "sound_blaster16.h"
#include "state.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

// The most the start waits in realtime for a live device's first frames and its rate.
constexpr double LiveStartSeconds = 3;

// The host's port PCSIM_LPT=ppdev asks for; false and a message when it cannot be used.
bool OpenParallelLink(const LptSetting& lpt, std::unique_ptr<HostPortLink>& link,
                      std::string& error) {
    if (lpt.kind != LptSetting::Kind::Ppdev)
        return true;
    link = OpenPpdev(lpt.device, error);
    return link != nullptr;
}

// The host's sound device behind the card, opened when the card first plays: a program
// that never plays (most of them) neither holds the device nor hears of its absence. A
// device that does not open is one note, and the card plays to nothing.
class DeviceOnFirstPlay : public AudioOut {
  public:
    DeviceOnFirstPlay(AudioOutSetting setting, AudioOutTiming timing)
        : setting_(std::move(setting)), timing_(timing) {}
    int rate() const override { return SoundBlaster16::DefaultRate; }
    void write(const int16_t* samples, size_t frames) override {
        open();
        out_->write(samples, frames);
    }
    void flush() override {
        if (out_)
            out_->flush();
    }
    uint64_t framesWritten() const override { return out_ ? out_->framesWritten() : 0; }
    std::string failure() const override { return out_ ? out_->failure() : std::string(); }
    Stats stats() const override { return out_ ? out_->stats() : Stats{}; }

  private:
    void open() {
        if (out_)
            return;
        std::string error;
        out_ = OpenAudioOutOrNull(setting_, SoundBlaster16::DefaultRate, error, timing_,
                                  [](const std::string& reason) {
                                      dos::detail::Note("pcsim: PCSIM_SB: no sound output (" +
                                                        reason + "), the card plays to nothing");
                                  });
    }
    AudioOutSetting setting_;
    AudioOutTiming timing_;
    std::unique_ptr<AudioOut> out_;
};

// The card's output: a WAV file is made at start (one that cannot be is an error); the
// host's device waits for the first sound.
std::unique_ptr<AudioOut> OpenCardOutput(const SoundBlasterSetting& sb, Speed speed,
                                         std::string& error) {
    const AudioOutTiming timing =
        speed == Speed::Realtime ? AudioOutTiming::Paced : AudioOutTiming::Unpaced;
    AudioOutSetting setting = sb.out;
    setting.writerPpm = sb.ppm; // the card's DAC clock, against the virtual clock
    if (IsSoundDevice(setting))
        return std::make_unique<DeviceOnFirstPlay>(setting, timing);
    auto out = OpenAudioOut(setting, SoundBlaster16::DefaultRate, error, timing);
    if (!out)
        error = "PCSIM_SB: " + error;
    return out;
}

} // namespace

// The host's side of the devices: the source, the parallel port's link, the disks, the sound
// output and the run's output files. On a failure nothing is left open or made.
bool Session::openBackends(Backends& b, std::string& error) {
    if (!openSource(b, error))
        return false;
    if (!OpenParallelLink(config_.device<LptSetting>(), b.lptLink, error)) {
        error = "PCSIM_LPT: " + error;
        return false;
    }
    return openDisks(b.disks, error) && openOutputs(b, error);
}

bool Session::openSource(Backends& b, std::string& error) {
    MachineConfig& cfg = config_; // a source may fill in its rate
    // In realtime a live input runs the card at the device's own clock.
    const bool live =
        cfg.spdif.kind == SpdifSetting::Kind::Alsa || cfg.spdif.kind == SpdifSetting::Kind::Pulse;
    b.followLive = live && cfg.speed == Speed::Realtime;
    if (b.followLive && cfg.spdif.ppm != 0) {
        error = "PCSIM_SPDIF: ppm does not apply to a live input in realtime (the card runs at "
                "the device's clock)";
        return false;
    }
    if (cfg.spdif.kind == SpdifSetting::Kind::None)
        return true;
    b.source = OpenSignalSource(cfg.spdif, error);
    if (!b.source) {
        error = "PCSIM_SPDIF: " + error;
        return false;
    }
    struct stat st {};
    const bool fromFile =
        cfg.spdif.kind == SpdifSetting::Kind::Wav || cfg.spdif.kind == SpdifSetting::Kind::Raw;
    if (fromFile && ::stat(cfg.spdif.path.c_str(), &st) == 0)
        files_.addInput(IdOf(st), "the source of PCSIM_SPDIF");
    // The virtual clock starts once the device delivers (a sound server's first data takes up
    // to a second or two) and its rate is known: the program finds the cable in, as fast mode
    // does, and the card at the device's rate.
    if (b.followLive)
        (void)b.source->waitForData(LiveStartSeconds);
    return true;
}

bool Session::openDisks(std::map<char, std::shared_ptr<const DiskDrive>>& disks,
                        std::string& error) {
    for (const auto& [letter, setting] : config_.disks) {
        const std::string name =
            setting.variable.empty() ? std::string("PCSIM_DISK_") + letter : setting.variable;
        auto disk = OpenDiskDrive(setting, error);
        if (!disk) {
            error = name + ": " + error;
            return false;
        }
        files_.addInput(disk->hostFile(), "the disk of " + name);
        if (disk->backingFile())
            files_.addInput(*disk->backingFile(), "the backing file of " + Quoted(setting.path) +
                                                      ", the disk of " + name);
        disks[letter] = std::move(disk);
    }
    return true;
}

// The card's sound output and the run's output files, every one or none.
bool Session::openOutputs(Backends& b, std::string& error) {
    const MachineConfig& cfg = config_;
    const SoundBlasterSetting& sb = cfg.device<SoundBlasterSetting>();
    const bool soundToFile = sb.present && sb.out.kind == AudioOutSetting::Kind::Wav;
    // The trace is written as the run goes; the screen and the statistics at its end.
    std::vector<Output> outputs = {{"PCSIM_TRACE", cfg.tracePath, trace_, true},
                                   {"PCSIM_SCREEN", cfg.screenPath, screen_, false},
                                   {"PCSIM_STATS", cfg.statsPath, stats_, false}};
    std::vector<NamedPath> planned;
    if (soundToFile)
        planned.push_back({"PCSIM_SB", sb.out.target});
    for (const Output& out : outputs)
        planned.push_back({out.variable, out.path});
    if (!CheckOutputsAreFree(files_, planned, error))
        return false;
    bool soundFileIsNew = false;
    if (sb.present) {
        struct stat st {};
        soundFileIsNew = soundToFile && stat(sb.out.target.c_str(), &st) != 0;
        b.sound = OpenCardOutput(sb, cfg.speed, error);
        if (!b.sound)
            return false;
        if (soundToFile && stat(sb.out.target.c_str(), &st) == 0)
            files_.addOutput(IdOf(st), "the output of PCSIM_SB");
    }
    if (!OpenOutputs(outputs, files_, error)) {
        b.sound.reset();
        if (soundFileIsNew)
            ::unlink(sb.out.target.c_str());
        return false;
    }
    const Output& trace = outputs[0];
    if (trace.fd >= 0)
        openTrace(trace.fd, trace.besideFd, trace.besidePath, trace.target);
    return true;
}

} // namespace pcsim
