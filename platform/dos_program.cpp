// Conversions, program end, the run-time error report and the program wrapper.
#include "platform/devices/receiver_card.h"
#include "platform/host/terminal.h"
#include "platform/session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

extern char** environ;

namespace dos {

using detail::Dos;

// ---------------------------------------------------------------- conversions

int StrToInt(std::string_view text, int32_t& value) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    if (i < n && text[i] == '$') {
        ++i;
        for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            if (digits == 8)
                return static_cast<int>(i + 1);
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            v = v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
        }
        v = static_cast<int32_t>(static_cast<uint32_t>(v)); // $FFFFFFFF is -1
    } else {
        for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            v = v * 10 + (text[i] - '0');
            if (v > static_cast<int64_t>(INT32_MAX) + 1)
                return static_cast<int>(i + 1);
        }
        if (!negative && v > INT32_MAX)
            return static_cast<int>(i);
    }
    if (digits == 0 || i < n)
        return static_cast<int>(i + 1);
    value = static_cast<int32_t>(negative ? -v : v);
    return 0;
}

int StrToReal(std::string_view text, double& value) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return static_cast<int>(i + 1);
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exp = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++exp;
        if (exp == 0)
            return static_cast<int>(i + 1);
    }
    if (i < n)
        return static_cast<int>(i + 1);
    value = std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
    return 0;
}

std::string IntToStr(int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (width > 0 && digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
    return digits;
}

uint8_t RandomByte() {
    auto& d = Dos();
    if (!d.randomSeeded) { // seeded by the time of day, as the BIOS count gives it
        d.randomState = pcsim::CurrentMachine().tickCount() * 2654435761u + 0x9E3779B9u;
        if (d.randomState == 0)
            d.randomState = 1;
        d.randomSeeded = true;
    }
    uint32_t x = d.randomState; // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    d.randomState = x;
    return static_cast<uint8_t>(x >> 24);
}

// ---------------------------------------------------------------- program end

void Halt(int code) {
    throw HaltRequest{code};
}

std::string RunTimeMessage(int code) {
    switch (code) {
    case DosFileNotFound:
        return "file not found";
    case DosPathNotFound:
        return "path not found";
    case DosTooManyFiles:
        return "too many open files";
    case DosAccessDenied:
        return "file access denied";
    case DosInvalidHandle:
        return "invalid file handle";
    case RtDiskRead:
        return "disk read error";
    case RtDiskWrite:
        return "disk write error";
    case RtFileNotOpen:
        return "file not open";
    case RtNotOpenForInput:
        return "file not open for input";
    case RtNotOpenForOutput:
        return "file not open for output";
    case RtInvalidNumber:
        return "invalid numeric format";
    case RtHeapOverflow:
        return "heap overflow";
    case 204:
        return "invalid pointer operation";
    default:
        return "error";
    }
}

void RaiseRunTimeError(int code, std::string_view subject) {
    std::string text = "Run-time error " + std::to_string(code) + ": " + RunTimeMessage(code);
    if (!subject.empty())
        text += " (" + std::string(subject) + ")";
    throw RunTimeError(code, text);
}

void AddExitProc(std::function<void()> proc) {
    Dos().exitProcs.push_back(std::move(proc));
}

void AddExitProcOnce(void (*proc)()) {
    auto& once = Dos().exitProcsOnce;
    if (std::find(once.begin(), once.end(), proc) != once.end())
        return;
    once.push_back(proc);
    AddExitProc(proc);
}

int RunDosProgram(int argc, char** argv, const char* name, void (*mainRoutine)()) {
    std::signal(SIGPIPE, SIG_IGN); // a closed console is a write error, not a kill
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    pcsim::ConfigError configError;
    auto config = pcsim::ReadConfig(environment, configError);
    if (!config) {
        std::fprintf(stderr, "pcsim: %s\n", configError.line().c_str());
        return 2;
    }
    if (!config->startTicks) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        config->startTicks =
            pcsim::TicksForTimeOfDay(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
    }
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    auto session = pcsim::Session::Create(*config, args, name, stdout, error);
    if (!session) {
        std::fprintf(stderr, "pcsim: %s\n", error.c_str());
        return 2;
    }
    return session->run(mainRoutine);
}

} // namespace dos

// ---------------------------------------------------------------- the session

namespace pcsim {

std::unique_ptr<Session> Session::Create(const MachineConfig& config, std::vector<std::string> args,
                                         const std::string& programName, std::FILE* console,
                                         std::string& error) {
    std::unique_ptr<Session> s(new Session());
    MachineConfig cfg = config;
    std::unique_ptr<SignalSource> source;
    if (cfg.spdif.kind != SpdifSetting::Kind::None) {
        source = OpenSignalSource(cfg.spdif, error);
        if (!source) {
            error = "PCSIM_SPDIF: " + error;
            return nullptr;
        }
    }
    if (!cfg.tracePath.empty()) {
        s->trace_ = std::fopen(cfg.tracePath.c_str(), "w");
        if (!s->trace_) {
            error = "PCSIM_TRACE: cannot create \"" + cfg.tracePath + "\": " + std::strerror(errno);
            return nullptr;
        }
    }
    s->machine_ = std::make_unique<Machine>(cfg);
    Machine& m = *s->machine_;
    if (s->trace_)
        m.setTrace(s->trace_);

    auto card = std::make_unique<ReceiverCard>(
        std::move(source), cfg.spdif.ppm, cfg.spdif.firstRight, cfg.spdif.stopSeconds, m.irq(10));
    s->card_ = card.get();
    m.attach(*card, 0x300, 0x305);
    m.own(std::move(card));

    s->dos_.args = std::move(args);
    if (s->dos_.args.empty())
        s->dos_.args.push_back(programName);
    s->dos_.programName = programName;
    s->dos_.screen = dos::detail::Screen(console);
    s->dos_.heapLimit = cfg.memoryLimit;
    s->dos_.drives = DriveTable(cfg.drives);

    if (!cfg.keysScripted && console) {
        // The machine owns the terminal keyboard; its end restores the terminal.
        if (auto terminal = TerminalKeys::Open())
            m.setKeySource(std::move(terminal));
    }
    SetCurrentMachine(&m);
    dos::detail::SetDos(&s->dos_);
    return s;
}

Session::~Session() {
    if (HaveMachine() && &CurrentMachine() == machine_.get())
        SetCurrentMachine(nullptr);
    if (dos::detail::HaveDos() && &dos::detail::Dos() == &dos_)
        dos::detail::SetDos(nullptr);
    if (trace_)
        std::fclose(trace_);
}

namespace {

// The report of a run-time error: one line on the console, on a line of its own.
void Report(dos::detail::State& d, const std::string& line) {
    d.screen.flush();
    if (d.screen.hostFailed()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    if (d.screen.column() > 0)
        d.screen.newLine();
    for (char c : line)
        d.screen.put(c);
    d.screen.newLine();
    d.screen.flush();
}

// Runs one step of the program's end; returns the exit code it asks for, or -1 for none.
int Guarded(dos::detail::State& d, const std::function<void()>& step) {
    try {
        step();
        return -1;
    } catch (const dos::HaltRequest& h) {
        return h.code;
    } catch (const dos::RunTimeError& e) {
        Report(d, e.what());
        return (e.code & 0xFF) != 0 ? (e.code & 0xFF) : 1;
    } catch (const KeyboardClosed&) {
        d.screen.flush();
        std::fprintf(stderr, "pcsim: the program waits for a key, but no more keys can come "
                             "(PCSIM_KEYS used up, no terminal)\n");
        return 3;
    } catch (const std::exception& e) {
        Report(d, std::string("Internal error: ") + e.what());
        return 255;
    }
}

} // namespace

int Session::run(void (*mainRoutine)()) {
    int code = Guarded(dos_, mainRoutine);
    if (code < 0)
        code = 0;
    return finish(code);
}

void Session::writeStats() const {
    const std::string& path = machine_->config().statsPath;
    if (path.empty())
        return;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "pcsim: PCSIM_STATS: cannot write \"%s\"\n", path.c_str());
        return;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    double virtualSeconds = machine_->now() / 1e9, wall = machine_->wallSeconds();
    std::fprintf(f,
                 "virtual_seconds %.6f\nwall_seconds %.6f\ncpu_seconds %.6f\n"
                 "virtual_per_wall %.1f\ncpu_per_wall %.4f\nworst_lead_ms %.3f\n"
                 "worst_lag_ms %.3f\nreceiver_overflow_words %llu\n",
                 virtualSeconds, wall, cpu, wall > 0 ? virtualSeconds / wall : 0.0,
                 wall > 0 ? cpu / wall : 0.0, machine_->worstLead() * 1e3,
                 machine_->worstLag() * 1e3,
                 static_cast<unsigned long long>(card_ ? card_->overflowCount() : 0));
    std::fclose(f);
}

int Session::finish(int code) {
    // Exit procedures, most recent first; each runs even when an earlier one failed.
    while (!dos_.exitProcs.empty()) {
        auto proc = std::move(dos_.exitProcs.back());
        dos_.exitProcs.pop_back();
        int c = Guarded(dos_, proc);
        if (c > 0 || (c == 0 && code == 0))
            code = c > 0 ? c : code;
    }
    dos_.screen.flush();
    vectorReport_ = machine_->vectorsLeftToProgram();
    for (const std::string& line : vectorReport_)
        std::fprintf(stderr, "pcsim: %s\n", line.c_str());
    if (!machine_->config().screenPath.empty()) {
        if (std::FILE* f = std::fopen(machine_->config().screenPath.c_str(), "w")) {
            std::string text = dos_.screen.text();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        } else {
            std::fprintf(stderr, "pcsim: PCSIM_SCREEN: cannot write \"%s\"\n",
                         machine_->config().screenPath.c_str());
        }
    }
    if (trace_)
        std::fflush(trace_);
    writeStats();
    return code;
}

} // namespace pcsim
