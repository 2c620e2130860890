// The media player: its buttons, the wave file, and the playback thread.
#include "vcl/mplayer.h"

#include "platform/common/run_files.h"
#include "platform/host/wav_reader.h"
#include "platform/run/window_program.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace vcl {

namespace {

constexpr int ButtonWidth = 28;
constexpr size_t ChunkFrames = 2048;

// A button's picture in one colour.
QPixmap ButtonPicture(TMPBtnType type, const QColor& colour) {
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    QPainterPath path;
    switch (type) {
    case btPlay:
        path.moveTo(2, 1);
        path.lineTo(11, 6);
        path.lineTo(2, 11);
        path.closeSubpath();
        p.drawPath(path);
        break;
    case btPause:
        p.drawRect(2, 1, 3, 10);
        p.drawRect(7, 1, 3, 10);
        break;
    case btStop:
        p.drawRect(2, 2, 8, 8);
        break;
    case btRecord:
        p.drawEllipse(2, 2, 8, 8);
        break;
    default:
        p.drawRect(5, 2, 2, 8);
        break;
    }
    p.end();
    return pm;
}

// The buttons' pictures: black, and grey on a button that cannot act (the style's own
// disabled look leaves a black picture black).
QIcon ButtonIcon(TMPBtnType type) {
    QIcon icon(ButtonPicture(type, Qt::black));
    icon.addPixmap(ButtonPicture(type, QColor(128, 128, 128)), QIcon::Disabled);
    return icon;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Finds the data of a 16-bit stereo PCM WAV file, to the data chunk's end or to the file's
// end, whichever comes first. An empty string on success, else what is wrong.
std::string ProbeWave(const std::string& path, uint64_t& dataOffset, size_t& frames, int& rate) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "The file cannot be found or opened";
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return "The file cannot be found or opened";
    pcsim::WavLayout layout;
    switch (pcsim::ReadWavLayout(file.get(), static_cast<uint64_t>(info.st_size), layout)) {
    case pcsim::WavProblem::None:
        break;
    case pcsim::WavProblem::NotRiff:
        return "The file is not a wave file";
    case pcsim::WavProblem::BadFormat:
        return "The file's format is cut short";
    case pcsim::WavProblem::NotStereoPcm16:
        return "The wave-audio device plays 16-bit stereo PCM only";
    case pcsim::WavProblem::RateOutOfRange:
        return "The file's sample rate cannot be played";
    case pcsim::WavProblem::NoFormat:
        return "The file has no format";
    case pcsim::WavProblem::NoData:
        return "The file has no data";
    }
    dataOffset = layout.dataStart;
    frames = static_cast<size_t>(layout.dataBytes / pcsim::WavBytesPerFrame);
    rate = static_cast<int>(layout.format.rate);
    return {};
}

// The run's output, with the setting and rate it was opened for.
struct RunOutput {
    pcsim::AudioOutSetting setting;
    std::shared_ptr<pcsim::AudioOut> out;
};

RunOutput& RunWaveOut() {
    static RunOutput output;
    return output;
}

// Whether an output file is the file played (the same file under any name). The run's
// registry is asked after this, for the run's other files; this case has its own message.
bool OutputIsInput(const std::string& outputPath, const std::string& inputPath) {
    struct stat output {
    }, input{};
    return ::stat(outputPath.c_str(), &output) == 0 && ::stat(inputPath.c_str(), &input) == 0 &&
           pcsim::IdOf(output) == pcsim::IdOf(input);
}

void NoteNoDevice(const std::string& reason) {
    static bool noted = false; // once a run
    if (!noted)
        std::fprintf(stderr, "pcsim: PCSIM_WAVEOUT: %s; the wave-audio device plays to nothing\n",
                     reason.c_str());
    noted = true;
}

// The run's output at `rate`: the one opened before when it fits, else a new one. A file
// takes one rate: another one is refused rather than replacing what the file holds.
std::shared_ptr<pcsim::AudioOut> WaveOutAt(int rate, const std::string& played) {
    const pcsim::AudioOutSetting setting = WaveOutSetting();
    const bool file = setting.kind == pcsim::AudioOutSetting::Kind::Wav;
    if (file && OutputIsInput(setting.target, played))
        throw EMCIDeviceError("The wave-audio device's output is the file to play, which it "
                              "would destroy: PCSIM_WAVEOUT=wav:" +
                              setting.target);
    RunOutput& run = RunWaveOut();
    const bool sameSetting =
        run.out && run.setting.kind == setting.kind && run.setting.target == setting.target;
    if (sameSetting && run.out->rate() == rate)
        return run.out;
    if (sameSetting && file)
        throw EMCIDeviceError("The wave-audio device plays at " + std::to_string(run.out->rate()) +
                              " frames a second in this run into " + setting.target);
    run.out.reset();
    // Nor any other file the run reads or writes: its sources, disks and other outputs.
    constexpr const char* Use = "the output of PCSIM_WAVEOUT";
    if (file) {
        const std::string clash =
            pcsim::CurrentRunFiles().clash(setting.target, pcsim::RunFiles::Holder::Platform, Use);
        if (!clash.empty())
            throw EMCIDeviceError(pcsim::ClashMessage("PCSIM_WAVEOUT", setting.target, clash));
    }
    std::string error;
    std::shared_ptr<pcsim::AudioOut> out = pcsim::OpenAudioOutOrNull(
        setting, rate, error, pcsim::AudioOutTiming::PacedWhole, &NoteNoDevice);
    if (!out)
        throw EMCIDeviceError("The wave-audio device cannot be opened: " + error);
    struct stat made {};
    if (file && ::stat(setting.target.c_str(), &made) == 0)
        pcsim::CurrentRunFiles().addOutput(pcsim::IdOf(made), Use);
    run.setting = setting;
    run.out = out;
    return out;
}

} // namespace

void ReleaseWaveOut() {
    RunWaveOut() = RunOutput{};
}

pcsim::AudioOutSetting WaveOutSetting() {
    pcsim::AudioOutSetting setting;
    setting.kind = pcsim::AudioOutSetting::Kind::Default;
    return dos::WaveAudioSetting().value_or(setting);
}

TMediaPlayer::TMediaPlayer(QWidget* parent) : TControl<QWidget>(parent) {
    for (int b = btPlay; b <= btEject; ++b) {
        auto* button = new QToolButton(this);
        button->setIcon(ButtonIcon(static_cast<TMPBtnType>(b)));
        button->setFocusPolicy(Qt::NoFocus);
        buttons_[static_cast<size_t>(b)] = button;
        TMPBtnType type = static_cast<TMPBtnType>(b);
        QObject::connect(button, &QToolButton::clicked, [this, type] {
            Dispatch([this, type] {
                if (type == btPlay)
                    Play();
                else if (type == btPause)
                    Pause();
                else if (type == btStop)
                    Stop();
            });
        });
        visible_.insert(type);
        enabled_.insert(type);
    }
    setFocusPolicy(Qt::TabFocus);
    layoutButtons();
    autoEnable();
}

TMediaPlayer::~TMediaPlayer() {
    stopThread();
}

void TMediaPlayer::SetVisibleButtons(const std::set<TMPBtnType>& buttons) {
    visible_ = buttons;
    layoutButtons();
}

void TMediaPlayer::SetEnabledButtons(const std::set<TMPBtnType>& buttons) {
    enabled_ = buttons;
    autoEnable();
}

void TMediaPlayer::layoutButtons() {
    int x = 0;
    for (int b = btPlay; b <= btEject; ++b) {
        QToolButton* button = buttons_[static_cast<size_t>(b)];
        bool shown = visible_.count(static_cast<TMPBtnType>(b)) != 0;
        button->setVisible(shown);
        if (shown) {
            button->setGeometry(x, 0, ButtonWidth + 1, height());
            x += ButtonWidth;
        }
    }
}

TMPModes TMediaPlayer::Mode() const {
    if (!open_)
        return mpNotReady;
    if (playing_)
        return mpPlaying;
    size_t pos = position_;
    return pos > 0 && pos < frames_ ? mpPaused : mpStopped;
}

// Buttons are live only where they can do something in the present mode.
void TMediaPlayer::autoEnable() {
    TMPModes mode = Mode();
    for (int b = btPlay; b <= btEject; ++b) {
        TMPBtnType type = static_cast<TMPBtnType>(b);
        bool can = false;
        if (type == btPlay)
            can = mode == mpStopped || mode == mpPaused;
        else if (type == btPause || type == btStop)
            can = mode == mpPlaying || (type == btStop && mode == mpPaused);
        buttons_[static_cast<size_t>(b)]->setEnabled(can && enabled_.count(type) != 0);
    }
}

void TMediaPlayer::Open() {
    Close();
    std::string host;
    int code = dos::ResolveDosName(FileName, host);
    uint64_t dataOffset = 0;
    size_t frames = 0;
    int rate = 44100;
    std::string problem = code != 0 ? "The file cannot be found or opened"
                                    : ProbeWave(host, dataOffset, frames, rate);
    if (!problem.empty())
        throw EMCIDeviceError(problem + ": " + FileName);
    std::shared_ptr<pcsim::AudioOut> out = WaveOutAt(rate, host);
    hostPath_ = host;
    dataOffset_ = dataOffset;
    frames_ = frames;
    rate_ = rate;
    out_ = std::move(out);
    paced_ = dos::RealtimeSpeed();
    position_ = 0;
    open_ = true;
    autoEnable();
}

void TMediaPlayer::Close() {
    stopThread();
    out_.reset();
    frames_ = 0;
    position_ = 0;
    open_ = false;
    autoEnable();
}

void TMediaPlayer::Play() {
    if (!open_ || playing_)
        return;
    stopThread();
    if (position_ >= frames_)
        position_ = 0;
    quit_ = false;
    playing_ = true;
    thread_ = std::thread([this] { playLoop(); });
    autoEnable();
}

void TMediaPlayer::Pause() {
    stopThread();
    autoEnable();
}

void TMediaPlayer::Stop() {
    stopThread();
    position_ = 0;
    autoEnable();
}

void TMediaPlayer::stopThread() {
    quit_ = true;
    if (thread_.joinable())
        thread_.join();
    playing_ = false;
}

void TMediaPlayer::WaitUntilPlayed() {
    if (thread_.joinable())
        thread_.join();
    playing_ = false;
    autoEnable();
}

// The playback thread: chunks to the output, paced to the wall clock when the machine is.
void TMediaPlayer::playLoop() {
    using Clock = std::chrono::steady_clock;
    const size_t first = position_;
    const auto start = Clock::now();
    std::ifstream in(hostPath_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(dataOffset_ + uint64_t{first} * 4));
    std::vector<int16_t> chunk(2 * ChunkFrames);
    while (!quit_ && position_ < frames_) {
        size_t at = position_;
        size_t n = std::min(ChunkFrames, frames_ - at);
        // Samples are stored least significant byte first, as the host keeps them.
        if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n * 4)))
            break; // the file was cut short meanwhile: play what there was
        out_->write(chunk.data(), n);
        position_ = at + n;
        if (paced_) {
            auto due = start + std::chrono::duration<double>(
                                   static_cast<double>(position_ - first) / rate_);
            std::this_thread::sleep_until(due);
        }
    }
    out_->flush();
    playing_ = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!playing_ && thread_.joinable())
                thread_.join();
            autoEnable();
        },
        Qt::QueuedConnection);
}

} // namespace vcl
