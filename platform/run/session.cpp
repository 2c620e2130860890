// One run of a program: making the session current, its DOS state, and closing it again.
#include "session_parts.h"

#include "terminal.h"

#include <csignal>

namespace pcsim {

namespace {

Session* Current = nullptr;

} // namespace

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

} // namespace pcsim
