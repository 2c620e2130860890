// One run of a program: the machine built from its configuration, the devices on it, the
// DOS services' state, and the wiring to the host (console, trace, terminal).
#pragma once

#include "config.h"
#include "machine.h"
#include "run_files.h"
#include "state.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pcsim {

class DiskDrive;
class ReceiverCard;
class SoundBlaster16;
class Dma8237Pair;
class Device;
struct BoardBackends;

// Exit codes of the program's ends that are not its own: a wait for a key that can never
// come, and a stop asked for by a signal (this plus the signal's number). Both lie apart
// from every run-time error number.
constexpr int KeysUsedUpExitCode = 250;
constexpr int SignalExitCodeBase = 128;

class Session {
  public:
    // Builds everything and makes it current. On a failure (a source file that cannot be
    // used, an output file that cannot be created) returns nullptr and a one-line `error`,
    // and no file is left behind.
    static std::unique_ptr<Session> Create(const MachineConfig& config,
                                           std::vector<std::string> args,
                                           const std::string& programName, std::FILE* console,
                                           std::string& error);
    ~Session();

    const MachineConfig& config() const { return config_; }
    Machine& machine() { return *machine_; }
    dos::detail::State& dos() { return dos_; }
    ReceiverCard* card() { return card_; }
    SoundBlaster16* soundBlaster() { return soundBlaster_; } // null with PCSIM_SB=none
    Dma8237Pair& dma() { return *dma_; }
    // The declared device whose setting is `variable`, or null when it is not on the board.
    Device* declaredDevice(std::string_view variable) const;
    // The host files the run reads and writes (also CurrentRunFiles() while it is current).
    RunFiles& files() { return files_; }

    // Runs a main routine with the program-end rules: Halt, the run-time error report,
    // exit procedures most recent first, the vector check. Returns the exit code.
    int run(void (*mainRoutine)());
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT during run() stop the program at its next
    // operation boundary, with its exit procedures; off for sessions inside a test process.
    void setCatchSignals(bool on) { catchSignals_ = on; }
    // Lines the vector check printed at the end of the last run.
    const std::vector<std::string>& vectorReport() const { return vectorReport_; }

  private:
    using Backends = BoardBackends;
    Session() = default;
    bool openBackends(Backends& backends, std::string& error);
    bool openSource(Backends& backends, std::string& error);
    bool openDisks(std::map<char, std::shared_ptr<const DiskDrive>>& disks, std::string& error);
    bool openOutputs(Backends& backends, std::string& error);
    void buildBoard(Backends& backends);
    void startDos(std::vector<std::string> args, const std::string& programName, std::FILE* console,
                  std::map<char, std::shared_ptr<const DiskDrive>> disks);
    int finish(int code);
    void catchStopSignals();
    void releaseStopSignals();
    bool writeStats(); // false when the file could not be written
    struct TraceFile;
    void openTrace(int nameFd, int besideFd, std::string beside, std::string target);
    void dropTrace();
    bool finishTrace(bool quiet = false); // false when the trace is not where it was named

    MachineConfig config_;
    RunFiles files_;
    std::unique_ptr<Machine> machine_;
    dos::detail::State dos_;
    ReceiverCard* card_ = nullptr;
    SoundBlaster16* soundBlaster_ = nullptr;
    Dma8237Pair* dma_ = nullptr;
    std::map<std::string_view, Device*> declared_;
    std::unique_ptr<TraceFile> traceFile_;
    std::FILE* trace_ = nullptr; // the outputs, opened at start
    std::FILE* screen_ = nullptr;
    std::FILE* stats_ = nullptr;
    std::vector<std::string> vectorReport_;
    bool catchSignals_ = false;
    bool stopSignalsCaught_ = false;
    struct sigaction savedActions_[4]{};
};

// The session that was made last and still runs; null when there is none.
Session* CurrentSession();

} // namespace pcsim
