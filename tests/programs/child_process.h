// A child process of a test: a program started in a session of its own with the environment,
// streams and folder it is given, killed when the test process dies (even by a crash) and
// when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toolkit_test {

struct ChildSpec {
    std::vector<std::string> argv;          // argv[0] is looked up on PATH unless it has a '/'
    std::map<std::string, std::string> env; // over the test's own environment
    bool inheritEnv = true;                 // false: `env` alone
    std::string folder;                     // the working folder; empty: the test's
    std::string input = "/dev/null";        // standard input from this file
    std::string output;                     // standard output appended to this file; empty: none
    std::string errors;                     // standard error the same
    int terminal = -1;          // a terminal's slave side: the controlling terminal and all three
    uint64_t fileSizeLimit = 0; // bytes, as `ulimit -f` sets it; 0 for none
};

class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const ChildSpec& spec);
    // Both output streams appended to `log` (none when empty).
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& log = "");
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig) const;
    // Sends `sig` (unless 0) and waits for the end; the wait status, or -1 without a child.
    int stop(int sig = 15);
    int wait();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace toolkit_test
