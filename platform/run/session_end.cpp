// Running the program with the program-end rules: the host's stop signals, the ways out of
// the main routine and the exit procedures, and what the run leaves at its end.
#include "session_parts.h"

#include "receiver_card.h"
#include "run_outputs.h"
#include "sound_blaster16.h"
#include "terminal.h"

#include <csignal>
#include <functional>
#include <iterator>

namespace pcsim {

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
    if (soundBlaster_ && cfg.device<SoundBlasterSetting>().out.kind == AudioOutSetting::Kind::Wav &&
        !soundBlaster_->sink().failure().empty())
        written = false; // the card's sound file stops short
    if (!written && code == 0)
        code = 2; // the run's record is incomplete
    return code;
}

} // namespace pcsim
