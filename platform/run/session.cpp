// One run of a program: building the machine and its devices, and the program-end rules.
#include "session.h"

#include "bios_timer.h"
#include "board.h"
#include "disk_drive.h"
#include "dma8237.h"
#include "file_writer.h"
#include "memory_board.h"
#include "options.h"
#include "ppdev.h"
#include "receiver_card.h"
#include "sound_blaster16.h"
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

// The most the start waits in realtime for a live device's first frames and its rate.
constexpr double LiveStartSeconds = 3;

// An output file a PCSIM_* variable names.
struct Output {
    const char* variable;
    const std::string& path;
    std::FILE*& file;
    // Written as the run goes to a new file beside its name, renamed over the name at the end;
    // else the file at the name is emptied when it is written, at the end.
    bool beside;
    int fd = -1;
    bool created = false;
    std::string target{};     // the file the name leads to
    std::string besidePath{}; // the new file beside it, with `besideFd`
    int besideFd = -1;
};

// The new file beside an output's name: in the folder of the file the name leads to (a
// symbolic link stays a link), hidden, named after it.
bool MakeBeside(Output& out, RunFiles& files, std::string& reason) {
    char* real = ::realpath(out.path.c_str(), nullptr);
    if (!real) {
        reason = std::strerror(errno);
        return false;
    }
    out.target = real;
    std::free(real);
    const size_t slash = out.target.rfind('/');
    out.besidePath =
        out.target.substr(0, slash + 1) + "." + out.target.substr(slash + 1) + ".XXXXXX";
    out.besideFd = ::mkostemp(out.besidePath.data(), O_CLOEXEC);
    if (out.besideFd < 0) {
        reason = std::strerror(errno);
        out.besidePath.clear();
        return false;
    }
    struct stat st {};
    if (fstat(out.besideFd, &st) == 0)
        files.addOutput(IdOf(st), std::string("the output of ") + out.variable);
    return true;
}

// Opens an output file for writing, without truncating it yet: the open never waits (a FIFO
// without a reader) and only a regular file is taken, and none of the run's other files.
// Returns false and a message.
bool OpenOutput(Output& out, RunFiles& files, std::string& error) {
    const char* path = out.path.c_str();
    auto fail = [&](const std::string& reason) {
        error = std::string(out.variable) + ": cannot create " + Quoted(out.path) + ": " + reason;
        return false;
    };
    struct stat st {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return fail("not a regular file");
    out.fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out.fd < 0 && errno == ENOENT) {
        out.fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        out.created = out.fd >= 0;
    }
    if (out.fd < 0)
        return fail(std::strerror(errno));
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("not a regular file");
    const std::string use = files.clash(IdOf(st));
    if (!use.empty()) {
        error = ClashMessage(out.variable, out.path, use);
        return false;
    }
    files.addOutput(IdOf(st), std::string("the output of ") + out.variable);
    ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
    if (out.beside) {
        std::string reason;
        if (!MakeBeside(out, files, reason))
            return fail(reason);
    }
    return true;
}

// Opens every output or none: on a failure the files made so far are removed again.
bool OpenOutputs(std::vector<Output>& outputs, RunFiles& files, std::string& error) {
    for (Output& out : outputs) {
        if (out.path.empty() || OpenOutput(out, files, error))
            continue;
        for (Output& other : outputs) {
            if (other.fd >= 0)
                ::close(other.fd);
            other.fd = -1;
            if (other.created)
                ::unlink(other.path.c_str());
            if (other.besideFd >= 0) {
                ::close(other.besideFd);
                ::unlink(other.besidePath.c_str());
            }
            other.besideFd = -1;
        }
        return false;
    }
    for (Output& out : outputs) {
        if (out.fd >= 0 && !out.beside)
            out.file = ::fdopen(out.fd, "w");
        if (out.fd >= 0 && !out.beside && !out.file)
            ::close(out.fd);
    }
    return true;
}

// Empties an output written at the end (the statistics, the screen), unless the program has
// since asked to read it: then it is left as it is, with one line on standard error.
bool TruncateOutputUnlessInUse(std::FILE*& file, const RunFiles& files, const char* variable,
                               const std::string& path) {
    struct stat st {};
    const std::string use = fstat(fileno(file), &st) == 0
                                ? files.clash(IdOf(st), RunFiles::Holder::Platform,
                                              std::string("the output of ") + variable)
                                : std::string();
    if (use.empty() && ::ftruncate(fileno(file), 0) == 0)
        return true;
    if (!use.empty())
        std::fprintf(stderr, "pcsim: %s\n", ClashMessage(variable, path, use).c_str());
    else
        std::fprintf(stderr, "pcsim: %s: cannot write %s: %s\n", variable, Quoted(path).c_str(),
                     std::strerror(errno));
    std::fclose(file);
    file = nullptr;
    return false;
}

// Flushes and closes an output; a failure is one line on standard error.
bool CloseOutput(std::FILE*& file, const char* variable, const std::string& path) {
    if (!file)
        return true;
    errno = 0;
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int reason = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    file = nullptr;
    if (!ok)
        std::fprintf(stderr, "pcsim: %s: cannot write %s: %s\n", variable, Quoted(path).c_str(),
                     reason ? std::strerror(reason) : "a write failed");
    return ok;
}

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
    if (IsSoundDevice(sb.out))
        return std::make_unique<DeviceOnFirstPlay>(sb.out, timing);
    auto out = OpenAudioOut(sb.out, SoundBlaster16::DefaultRate, error, timing);
    if (!out)
        error = "PCSIM_SB: " + error;
    return out;
}

Session* Current = nullptr;

} // namespace

// What the run's devices stand on in the host, opened before the board is built.
struct Session::Backends {
    std::unique_ptr<SignalSource> source;
    bool followLive = false;
    std::unique_ptr<HostPortLink> lptLink; // PCSIM_LPT=ppdev
    std::map<char, std::shared_ptr<const DiskDrive>> disks;
    std::unique_ptr<AudioOut> sound;
};

Session* CurrentSession() {
    return Current;
}

std::unique_ptr<Session> Session::Create(const MachineConfig& config, std::vector<std::string> args,
                                         const std::string& programName, std::FILE* console,
                                         std::string& error) {
    std::unique_ptr<Session> s(new Session());
    // A write past the host's file-size limit fails (EFBIG) as on a full disk, instead of
    // ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    s->config_ = config;
    Backends backends;
    if (!s->openBackends(backends, error))
        return nullptr;
    s->machine_ = std::make_unique<Machine>(s->config_);
    if (s->trace_)
        s->machine_->setTrace(s->trace_);
    s->buildBoard(backends);
    s->startDos(std::move(args), programName, console, std::move(backends.disks));
    SetCurrentMachine(s->machine_.get());
    dos::detail::SetDos(&s->dos_);
    SetCurrentRunFiles(&s->files_);
    Current = s.get();
    return s;
}

// The host's side of the devices: the source, the parallel port's link, the disks, the sound
// output and the run's output files. On a failure nothing is left open or made.
bool Session::openBackends(Backends& b, std::string& error) {
    MachineConfig& cfg = config_;
    std::unique_ptr<SignalSource>& source = b.source;
    // In realtime a live input runs the card at the device's own clock.
    const bool live =
        cfg.spdif.kind == SpdifSetting::Kind::Alsa || cfg.spdif.kind == SpdifSetting::Kind::Pulse;
    b.followLive = live && cfg.speed == Speed::Realtime;
    if (b.followLive && cfg.spdif.ppm != 0) {
        error = "PCSIM_SPDIF: ppm does not apply to a live input in realtime (the card runs at "
                "the device's clock)";
        return false;
    }
    if (cfg.spdif.kind != SpdifSetting::Kind::None) {
        source = OpenSignalSource(cfg.spdif, error);
        if (!source) {
            error = "PCSIM_SPDIF: " + error;
            return false;
        }
        struct stat st {};
        const bool fromFile =
            cfg.spdif.kind == SpdifSetting::Kind::Wav || cfg.spdif.kind == SpdifSetting::Kind::Raw;
        if (fromFile && ::stat(cfg.spdif.path.c_str(), &st) == 0)
            files_.addInput(IdOf(st), "the source of PCSIM_SPDIF");
        // The virtual clock starts once the device delivers (a sound server's first data
        // takes up to a second or two) and its rate is known: the program finds the cable in,
        // as fast mode does, and the card at the device's rate.
        if (b.followLive)
            (void)source->waitForData(LiveStartSeconds);
    }
    if (!OpenParallelLink(cfg.lpt, b.lptLink, error)) {
        error = "PCSIM_LPT: " + error;
        return false;
    }
    std::map<char, std::shared_ptr<const DiskDrive>>& disks = b.disks;
    for (const auto& [letter, setting] : cfg.disks) {
        auto disk = DiskDrive::Open(setting, error);
        if (!disk) {
            const std::string name =
                setting.variable.empty() ? std::string("PCSIM_DISK_") + letter : setting.variable;
            error = name + ": " + error;
            return false;
        }
        const std::string name =
            setting.variable.empty() ? std::string("PCSIM_DISK_") + letter : setting.variable;
        files_.addInput(disk->hostFile(), "the disk of " + name);
        if (disk->backingFile())
            files_.addInput(*disk->backingFile(), "the backing file of " + Quoted(setting.path) +
                                                      ", the disk of " + name);
        disks[letter] = std::move(disk);
    }
    const SoundBlasterSetting& sb = cfg.soundBlaster;
    const bool soundToFile = sb.present && sb.out.kind == AudioOutSetting::Kind::Wav;
    // The trace is written as the run goes; the screen and the statistics at its end.
    std::vector<Output> outputs = {{"PCSIM_TRACE", cfg.tracePath, trace_, true},
                                   {"PCSIM_SCREEN", cfg.screenPath, screen_, false},
                                   {"PCSIM_STATS", cfg.statsPath, stats_, false}};
    // Before any output is made: no existing file is taken twice. One that does not exist
    // yet is checked once it is made, and removed again on a clash.
    {
        RunFiles planned = files_;
        auto check = [&](const char* variable, const std::string& path) {
            struct stat st {};
            if (path.empty() || ::stat(path.c_str(), &st) != 0)
                return true;
            const std::string use = planned.clash(IdOf(st));
            if (!use.empty()) {
                error = ClashMessage(variable, path, use);
                return false;
            }
            planned.addOutput(IdOf(st), std::string("the output of ") + variable);
            return true;
        };
        if (soundToFile && !check("PCSIM_SB", sb.out.target))
            return false;
        for (const Output& out : outputs)
            if (!check(out.variable, out.path))
                return false;
    }
    std::unique_ptr<AudioOut>& sound = b.sound;
    bool soundFileIsNew = false;
    if (sb.present) {
        struct stat st {};
        soundFileIsNew = soundToFile && stat(sb.out.target.c_str(), &st) != 0;
        sound = OpenCardOutput(sb, cfg.speed, error);
        if (!sound)
            return false;
        if (soundToFile && stat(sb.out.target.c_str(), &st) == 0)
            files_.addOutput(IdOf(st), "the output of PCSIM_SB");
    }
    if (!OpenOutputs(outputs, files_, error)) {
        sound.reset();
        if (soundFileIsNew)
            ::unlink(sb.out.target.c_str());
        return false;
    }
    const Output& trace = outputs[0];
    if (trace.fd >= 0)
        openTrace(trace.fd, trace.besideFd, trace.besidePath, trace.target);
    return true;
}

// What the trace keeps between its start and its end.
struct Session::TraceFile {
    std::string beside; // written as the run goes
    std::string target; // the file the name leads to, which `beside` replaces at the end
    HostFileId name;    // the file at the name
    mode_t mode = 0644; // its permissions, which the new file takes
    std::unique_ptr<LineFile> lines;
    bool dropped = false; // the program asked for the file at the name
    bool finished = false;
};

void Session::openTrace(int nameFd, int besideFd, std::string beside, std::string target) {
    auto t = std::make_unique<TraceFile>();
    struct stat st {};
    if (fstat(nameFd, &st) == 0) {
        t->name = IdOf(st);
        t->mode = st.st_mode & 07777;
    }
    ::close(nameFd);
    t->target = std::move(target);
    t->beside = std::move(beside);
    t->lines = std::make_unique<LineFile>(besideFd);
    trace_ = t->lines->file();
    traceFile_ = std::move(t);
    // A program that asks for the file at the trace's name reads it, or writes it itself:
    // from then on the trace is not written, and the file stays as it is.
    files_.watch(traceFile_->name, [this] { dropTrace(); });
}

void Session::dropTrace() {
    TraceFile& t = *traceFile_;
    if (t.dropped || t.finished)
        return;
    if (machine_)
        machine_->setTrace(nullptr);
    t.lines->close();
    trace_ = nullptr;
    ::unlink(t.beside.c_str());
    t.dropped = true;
}

bool Session::finishTrace(bool quiet) {
    if (!traceFile_ || traceFile_->finished)
        return true;
    TraceFile& t = *traceFile_;
    t.finished = true;
    const std::string& path = config_.tracePath;
    const std::string use =
        files_.clash(t.name, RunFiles::Holder::Platform, "the output of PCSIM_TRACE");
    if (t.dropped || !use.empty()) {
        if (!t.dropped) {
            t.lines->close();
            ::unlink(t.beside.c_str());
        }
        trace_ = nullptr;
        if (!quiet)
            std::fprintf(stderr, "pcsim: %s\n", ClashMessage("PCSIM_TRACE", path, use).c_str());
        return false;
    }
    const int error = t.lines->close();
    trace_ = nullptr;
    bool ok = true;
    if (error != 0 && !quiet) {
        std::fprintf(stderr,
                     "pcsim: PCSIM_TRACE: cannot write %s: %s; the trace before it is kept, "
                     "%llu bytes of whole lines\n",
                     Quoted(path).c_str(), std::strerror(error),
                     static_cast<unsigned long long>(t.lines->kept()));
        ok = false;
    }
    if (::chmod(t.beside.c_str(), t.mode) != 0 ||
        ::rename(t.beside.c_str(), t.target.c_str()) != 0) {
        const int reason = errno;
        ::unlink(t.beside.c_str());
        if (!quiet)
            std::fprintf(stderr, "pcsim: PCSIM_TRACE: cannot write %s: %s\n", Quoted(path).c_str(),
                         std::strerror(reason));
        return false;
    }
    return ok && error == 0;
}

// The board: every device with the base port, interrupt line and DMA channels it is made
// with, and the ports it answers at, installed in this order.
void Session::buildBoard(Backends& b) {
    const MachineConfig& cfg = config_;
    Machine& m = *machine_;
    constexpr uint16_t CardBase = 0x300;
    constexpr unsigned CardIrq = 10;
    constexpr uint16_t LptBase = 0x378;

    auto card = std::make_unique<ReceiverCard>(std::move(b.source), cfg.spdif.ppm,
                                               cfg.spdif.firstRight, cfg.spdif.stopSeconds,
                                               CardBase, m.irq(CardIrq), b.followLive);
    card->setNoteSink(&dos::detail::Note);
    card_ = card.get();
    std::unique_ptr<Device> lpt;
    if (cfg.lpt.kind == LptSetting::Kind::Board)
        lpt = std::make_unique<ParallelPort>(LptBase, cfg.lpt.mode,
                                             std::make_unique<MemoryBoard>(cfg.lpt.faults));
    else if (b.lptLink)
        lpt = std::make_unique<HostParallelPort>(LptBase, std::move(b.lptLink));
    auto dma = std::make_unique<Dma8237Pair>(m.memory());
    dma_ = dma.get();
    std::unique_ptr<SoundBlaster16> blaster;
    const SoundBlasterSetting& sb = cfg.soundBlaster;
    if (sb.present) {
        SoundBlaster16::Config c;
        c.base = sb.port;
        c.irq = sb.irq;
        c.dma8 = sb.dma;
        c.dma16 = sb.hdma;
        c.dspMajor = sb.dspMajor;
        c.dspMinor = sb.dspMinor;
        c.ppm = sb.ppm;
        blaster = std::make_unique<SoundBlaster16>(
            c, *dma_, [&m](unsigned irq) -> IrqLine& { return m.irq(irq == 2 ? 9 : irq); },
            std::move(b.sound));
        blaster->setNoteSink(&dos::detail::Note);
        soundBlaster_ = blaster.get();
    }

    std::vector<BoardDevice> board;
    // The machine serves the card's data and status reads inline: a capture's hot path.
    board.push_back({std::move(card),
                     {{CardBase, CardBase + ReceiverCard::Ports - 1}},
                     BoardDevice::Reads::Inline});
    if (lpt)
        board.push_back({std::move(lpt), {{LptBase, LptBase + ParallelPort::Ports - 1}}});
    board.push_back({std::move(dma), {{0x00, 0x0F}, {0x81, 0x8F}, {0xC0, 0xDF}}});
    if (blaster)
        board.push_back({std::move(blaster), {{sb.port, static_cast<uint16_t>(sb.port + 0x0F)}}});
    // The 8254's channel 0 as the BIOS leaves it: no ports (no program reprograms it), IRQ 0.
    // It comes last, so a tick at the same time as another device's event is served after it.
    board.push_back({std::make_unique<BiosTimer>(m.irq(0)), {}});
    InstallBoard(m, std::move(board));
}

void Session::startDos(std::vector<std::string> args, const std::string& programName,
                       std::FILE* console, std::map<char, std::shared_ptr<const DiskDrive>> disks) {
    const MachineConfig& cfg = config_;
    dos_.args = std::move(args);
    if (dos_.args.empty())
        dos_.args.push_back(programName);
    dos_.programName = programName;
    dos_.screen = dos::detail::Screen(console);
    dos_.heapLimit = cfg.memoryLimit;
    dos_.drives = DriveTable(cfg.drives);
    dos_.disks = std::move(disks);
    dos_.diskModel = {cfg.diskFull, cfg.diskSpeed};
    if (!cfg.noTerminalKeys && console) {
        // The machine owns the terminal keyboard; its end restores the terminal.
        if (auto terminal = TerminalKeys::Open())
            machine_->setKeySource(std::move(terminal));
    }
}

Session::~Session() {
    releaseStopSignals();
    if (Current == this)
        Current = nullptr;
    if (HaveMachine() && &CurrentMachine() == machine_.get())
        SetCurrentMachine(nullptr);
    if (dos::detail::HaveDos() && &dos::detail::Dos() == &dos_)
        dos::detail::SetDos(nullptr);
    if (&CurrentRunFiles() == &files_)
        SetCurrentRunFiles(nullptr);
    if (machine_)
        machine_->setTrace(nullptr);
    finishTrace(true); // what a run that did not end kept
    for (std::FILE* file : {screen_, stats_}) {
        if (file)
            std::fclose(file);
    }
}

namespace {

// The host's stop request: the first of these signals asks the program to stop at its next
// operation boundary, so that its exit procedures run; a second one ends it at once.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile int StopSignal = 0;
volatile int Resumed = 0;

void OnContinue(int) {
    Resumed = 1;
}

void OnStopSignal(int sig) {
    if (StopSignal != 0) {
        RestoreTerminalNow();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    StopSignal = sig;
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

// What the exit procedures write after an ending told on standard error starts a line.
void EndConsoleLine(dos::detail::State& d) {
    if (!d.screen.hostFailed() && d.screen.column() > 0)
        d.screen.newLine();
    d.screen.flush();
}

// What went to standard error for a console that failed: an exit procedure's write to it
// fails the same way, and is not told again.
std::string ReportedOnStderr;

// The report of a run-time error: one line on the console, on a line of its own.
void Report(dos::detail::State& d, const std::string& line) {
    d.screen.flush();
    if (d.screen.hostFailed()) {
        if (line != ReportedOnStderr)
            std::fprintf(stderr, "%s\n", line.c_str());
        ReportedOnStderr = line;
        return;
    }
    if (d.screen.column() > 0)
        d.screen.newLine();
    for (char c : line)
        d.screen.put(c);
    d.screen.newLine();
    d.screen.flush();
}

// Runs the main routine or one exit procedure; returns the exit code its way out asks for
// (Halt, a run-time error, keys used up, a stop signal, an internal error), or -1 when it
// returns.
int ExitCodeOfStep(dos::detail::State& d, const std::function<void()>& step) {
    try {
        step();
        return -1;
    } catch (const dos::HaltRequest& h) {
        return h.code;
    } catch (const dos::RunTimeError& e) {
        Report(d, e.what());
        return (e.code & 0xFF) != 0 ? (e.code & 0xFF) : 1;
    } catch (const KeyboardClosed&) {
        EndConsoleLine(d);
        std::fprintf(stderr, "pcsim: the program waits for a key, but no more keys can come "
                             "(PCSIM_KEYS used up, no terminal)\n");
        return KeysUsedUpExitCode;
    } catch (const StopRequested& stop) {
        EndConsoleLine(d);
        std::fprintf(stderr, "pcsim: stopped by %s\n", SignalName(stop.signal));
        return SignalExitCodeBase + stop.signal;
    } catch (const std::exception& e) {
        Report(d, std::string("Internal error: ") + e.what());
        return 255;
    }
}

} // namespace

void Session::catchStopSignals() {
    StopSignal = 0;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a blocking read returns, and the request is seen
    for (size_t i = 0; i < std::size(StopSignals); ++i)
        sigaction(StopSignals[i], &action, &savedActions_[i]);
    struct sigaction resume {};
    resume.sa_handler = &OnContinue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
    stopSignalsCaught_ = true;
    machine_->setStopFlag(&StopSignal);
    machine_->setResumeFlag(&Resumed);
}

void Session::releaseStopSignals() {
    if (!stopSignalsCaught_)
        return;
    for (size_t i = 0; i < std::size(StopSignals); ++i)
        sigaction(StopSignals[i], &savedActions_[i], nullptr);
    std::signal(SIGCONT, SIG_DFL);
    stopSignalsCaught_ = false;
    machine_->setStopFlag(nullptr);
    machine_->setResumeFlag(nullptr);
}

int Session::run(void (*mainRoutine)()) {
    ReportedOnStderr.clear();
    if (catchSignals_)
        catchStopSignals();
    int code = ExitCodeOfStep(dos_, mainRoutine);
    if (code < 0)
        code = 0;
    return finish(code);
}

bool Session::writeStats() {
    if (!stats_)
        return true;
    if (!TruncateOutputUnlessInUse(stats_, files_, "PCSIM_STATS", config_.statsPath))
        return false;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    double virtualSeconds = machine_->now() / 1e9, wall = machine_->wallSeconds();
    std::fprintf(stats_,
                 "virtual_seconds %.6f\nwall_seconds %.6f\ncpu_seconds %.6f\n"
                 "virtual_per_wall %.1f\ncpu_per_wall %.4f\nworst_lead_ms %.3f\n"
                 "worst_lag_ms %.3f\nreceiver_overflow_words %llu\n"
                 "sleeps %llu\nsleeps_per_wall %.1f\nvoluntary_switches %ld\n",
                 virtualSeconds, wall, cpu, wall > 0 ? virtualSeconds / wall : 0.0,
                 wall > 0 ? cpu / wall : 0.0, machine_->worstLead() * 1e3,
                 machine_->worstLag() * 1e3,
                 static_cast<unsigned long long>(card_ ? card_->overflowCount() : 0),
                 static_cast<unsigned long long>(machine_->sleeps()),
                 wall > 0 ? machine_->sleeps() / wall : 0.0, usage.ru_nvcsw);
    if (card_ && card_->firstWordTime() != Never) // the stream: when it began, its rate, losses
        std::fprintf(stats_,
                     "receiver_first_word_seconds %.6f\nreceiver_frame_rate %.3f\n"
                     "receiver_lost_words %llu\nreceiver_late_ms %.3f\n",
                     static_cast<double>(card_->firstWordTime()) / 1e9, card_->frameRate(),
                     static_cast<unsigned long long>(card_->sourceLostWords()),
                     static_cast<double>(card_->lateTime()) / 1e6);
    if (soundBlaster_) { // what the card's DAC played, and how the host output kept up
        const AudioOut::Stats st = soundBlaster_->sink().stats();
        std::fprintf(stats_,
                     "sound_frames %llu\nsound_underruns %llu\nsound_dropped_frames %llu\n"
                     "sound_silence_frames %llu\nsound_unplayed_frames %llu\n"
                     "sound_delay_ms %.1f\nsound_delay_min_ms %.1f\nsound_delay_max_ms %.1f\n"
                     "sound_rate_ppm %.1f\nsound_rate_min_ppm %.1f\nsound_rate_max_ppm %.1f\n",
                     static_cast<unsigned long long>(soundBlaster_->sink().framesWritten()),
                     static_cast<unsigned long long>(st.underruns),
                     static_cast<unsigned long long>(st.dropped),
                     static_cast<unsigned long long>(st.silence),
                     static_cast<unsigned long long>(st.unplayed), st.delay * 1e3,
                     st.delayMin * 1e3, st.delayMax * 1e3, st.ratePpm, st.ratePpmMin,
                     st.ratePpmMax);
    }
    return CloseOutput(stats_, "PCSIM_STATS", config_.statsPath);
}

int Session::finish(int code) {
    // Exit procedures, most recent first; each runs even when an earlier one failed.
    while (!dos_.exitProcs.empty()) {
        auto proc = std::move(dos_.exitProcs.back());
        dos_.exitProcs.pop_back();
        int c = ExitCodeOfStep(dos_, proc);
        if (c > 0 || (c == 0 && code == 0))
            code = c > 0 ? c : code;
    }
    dos_.screen.flush();
    dos_.screen.breakHostLine(); // the shell's prompt comes on a line of its own
    if (soundBlaster_)
        soundBlaster_->finishOutput(machine_->now());
    if (card_) {
        if (const std::string note = card_->closeSource(); !note.empty())
            std::fprintf(stderr, "pcsim: PCSIM_SPDIF: %s\n", note.c_str());
        if (const std::string failure = card_->sourceFailure(); !failure.empty())
            std::fprintf(stderr, "pcsim: PCSIM_SPDIF: %s\n", failure.c_str());
        if (const uint64_t lost = card_->sourceLostWords())
            std::fprintf(stderr, "pcsim: PCSIM_SPDIF: %llu words lost: %s\n",
                         static_cast<unsigned long long>(lost), card_->sourceLossCause().c_str());
    }
    vectorReport_ = machine_->vectorsLeftToProgram();
    for (const std::string& line : vectorReport_)
        std::fprintf(stderr, "pcsim: %s\n", line.c_str());
    const MachineConfig& cfg = config_;
    bool written = true;
    if (screen_ && !TruncateOutputUnlessInUse(screen_, files_, "PCSIM_SCREEN", cfg.screenPath))
        written = false;
    if (screen_) {
        std::string text = dos_.screen.text();
        std::fwrite(text.data(), 1, text.size(), screen_);
        written = CloseOutput(screen_, "PCSIM_SCREEN", cfg.screenPath);
    }
    machine_->setTrace(nullptr);
    written = finishTrace() && written;
    written = writeStats() && written;
    if (soundBlaster_ && cfg.soundBlaster.out.kind == AudioOutSetting::Kind::Wav &&
        !soundBlaster_->sink().failure().empty())
        written = false; // the card's sound file stops short
    if (!written && code == 0)
        code = 2; // the run's record is incomplete
    return code;
}

} // namespace pcsim
