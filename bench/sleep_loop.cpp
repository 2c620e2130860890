// The cost of waking alone: a loop that does nothing but sleep until the next of RATE
// deadlines a second (as the paced machine sleeps, through ppoll), for SECONDS; prints its CPU
// time per wall second.
//   sleep_loop RATE SECONDS
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sleep_loop RATE SECONDS\n");
        return 2;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    if (!(rate > 0) || !(seconds > 0)) {
        std::fprintf(stderr, "sleep_loop: RATE and SECONDS must be positive\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1 / rate);
    long sleeps = 0;
    for (auto next = start + std::chrono::duration_cast<Clock::duration>(period);
         next - start < std::chrono::duration<double>(seconds);
         next += std::chrono::duration_cast<Clock::duration>(period)) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
        if (left.count() <= 0)
            continue;
        const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        ppoll(nullptr, 0, &timeout, nullptr);
        ++sleeps;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::printf("%.6f %.1f\n", cpu / wall, sleeps / wall);
    return 0;
}
