/*
 * Forks and execs a program with its arguments, environment, streams, folder and file-size limit
 * set up, then tracks it until it is reaped. The parent keeps only the pid and the last wait
 * status; a pid_ above zero means a child that still has to be waited for. Both running() and
 * wait() may reap it, and each then stores the status and sets pid_ to -1, so later calls never
 * touch a pid the system may have reused.
 */
#include "tests/programs/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolkit_test {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    // execvpe finds the end of each array by this null. The pointers lead into `texts`, which must
    // stay unchanged until the exec.
    out.push_back(nullptr);
    return out;
}

// In the child: `path` opened as descriptor `fd`.
bool OpenAs(int fd, const std::string& path, int flags) {
    const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0)
        return false;
    // If open already returned `fd`, dup2 did nothing and closing would lose the stream just set
    // up.
    if (opened != fd)
        close(opened);
    return true;
}

} // namespace

// Everything the child needs is made before the fork: tests may start children from threads.
ChildProcess::ChildProcess(const ChildSpec& spec) {
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> vars;
    for (char** e = spec.inheritEnv ? environ : nullptr; e && *e; ++e) {
        const std::string var = *e;
        if (!spec.env.count(var.substr(0, var.find('='))))
            vars.push_back(var);
    }
    for (const auto& [name, value] : spec.env)
        vars.push_back(name + "=" + value);
    auto argp = Pointers(args);
    auto envp = Pointers(vars);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0)
        return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no death signal; the changed parent pid
    // reveals that.
    if (getppid() != parent)
        _exit(127);
    // Only a session leader can take a controlling terminal, so this precedes TIOCSCTTY.
    setsid();
    constexpr int Append = O_WRONLY | O_CREAT | O_APPEND;
    if (spec.terminal >= 0) {
        ioctl(spec.terminal, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd)
            dup2(spec.terminal, fd);
    } else if (!OpenAs(0, spec.input, O_RDONLY) || !OpenAs(1, spec.output, Append) ||
               !OpenAs(2, spec.errors, Append)) {
        _exit(126);
    }
    // Changed after the streams are opened, so their relative paths start from the test's folder.
    if (!spec.folder.empty() && chdir(spec.folder.c_str()) != 0)
        _exit(126);
    if (spec.fileSizeLimit != 0) {
        rlimit limit{};
        // Read first to keep the hard limit as it is.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = spec.fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Returns only on failure.
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const std::string& log)
    : ChildProcess([&] {
          ChildSpec spec;
          spec.argv = argv;
          spec.env = env;
          spec.output = spec.errors = log;
          return spec;
      }()) {}

ChildProcess::~ChildProcess() {
    stop(SIGKILL);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop(SIGKILL);
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) const {
    // kill with pid -1 would signal every process it may reach.
    if (pid_ > 0)
        ::kill(pid_, sig);
}

int ChildProcess::stop(int sig) {
    if (pid_ <= 0)
        return status_;
    if (sig != 0)
        ::kill(pid_, sig);
    return wait();
}

int ChildProcess::wait() {
    if (pid_ <= 0)
        return status_;
    int status = 0;
    // A signal handler can interrupt the wait, which is then repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = -1;
    return status_;
}

} // namespace toolkit_test
