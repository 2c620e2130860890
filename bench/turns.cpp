// Whole-process times of short commands, side by side: each command runs RUNS times, the
// commands taking turns (A B C A B C ...), so that a change of the machine's load meets all of
// them alike. A run's CPU time (user + system, from wait4) and wall time (from just before the
// spawn to the reaping) are taken; the report gives each command's medians and, for every
// command after the first, the median of its per-round ratios to the first.
//   turns RUNS COMMAND [ARG...] [-- COMMAND [ARG...]]...
// The commands run without a shell, with their standard input and output on /dev/null (their
// error output too); the environment is the caller's. One warm-up round is not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Times {
    double wall = 0, cpu = 0; // seconds
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// One run of a command; false when it could not be started or did not exit with 0.
bool RunOnce(const std::vector<char*>& argv, Times& times) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "turns: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "turns: wait for %s failed\n", argv[0]);
        return false;
    }
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "turns: %s did not exit with 0\n", argv[0]);
        return false;
    }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: turns RUNS COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
        return 2;
    }
    std::vector<std::vector<char*>> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            commands.emplace_back();
        else
            commands.back().push_back(argv[i]);
    }
    for (auto& command : commands) {
        if (command.empty()) {
            std::fprintf(stderr, "turns: an empty command\n");
            return 2;
        }
        command.push_back(nullptr);
    }
    std::vector<std::vector<Times>> times(commands.size());
    for (int round = 0; round <= runs; ++round) {
        for (size_t c = 0; c < commands.size(); ++c) {
            Times t;
            if (!RunOnce(commands[c], t))
                return 1;
            if (round > 0) // the first round warms the caches and is not counted
                times[c].push_back(t);
        }
    }
    std::printf("%-40s %10s %10s %9s %9s\n", "command", "wall us", "cpu us", "wall x", "cpu x");
    for (size_t c = 0; c < commands.size(); ++c) {
        std::vector<double> walls, cpus, wallRatios, cpuRatios;
        for (int r = 0; r < runs; ++r) {
            walls.push_back(times[c][r].wall);
            cpus.push_back(times[c][r].cpu);
            wallRatios.push_back(times[c][r].wall / times[0][r].wall);
            if (times[0][r].cpu > 0)
                cpuRatios.push_back(times[c][r].cpu / times[0][r].cpu);
        }
        std::string name;
        for (size_t i = 0; commands[c][i]; ++i) {
            std::string arg = commands[c][i];
            if (i == 0 && arg.rfind('/') != std::string::npos)
                arg = arg.substr(arg.rfind('/') + 1);
            name += (i ? " " : "") + arg;
        }
        std::printf("%-40s %10.0f %10.0f %9.3f %9.3f\n", name.substr(0, 40).c_str(),
                    Median(walls) * 1e6, Median(cpus) * 1e6, Median(wallRatios),
                    cpuRatios.empty() ? 0.0 : Median(cpuRatios));
    }
    return 0;
}
