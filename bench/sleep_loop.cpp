// The cost of waking alone: a loop that does nothing but sleep until the next of RATE
// deadlines a second (as the paced machine sleeps, through ppoll), for SECONDS; prints its CPU
// time per wall second and its sleeps per second.
//   sleep_loop RATE SECONDS [ROUNDS]
// With ROUNDS, each wakeup also does that many rounds of fixed arithmetic; a third figure is
// the CPU microseconds of one wakeup with its burst, a fourth those of one burst back to back.
// Against a run without ROUNDS, they show what a wakeup does to the speed of the work after it.
#include "bench/cpu_time.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

volatile unsigned long Sink;

// A chain of multiplies: the same instructions whenever it runs.
[[gnu::noinline]] void Burst(long rounds) {
    unsigned long x = 1;
    for (long i = 0; i < rounds; ++i)
        x = x * 6364136223846793005ul + 1442695040888963407ul;
    Sink = x;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: sleep_loop RATE SECONDS [ROUNDS]\n");
        return 2;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    const long rounds = argc == 4 ? std::atol(argv[3]) : 0;
    if (!(rate > 0) || !(seconds > 0) || rounds < 0) {
        std::fprintf(stderr,
                     "sleep_loop: RATE and SECONDS must be positive, ROUNDS not negative\n");
        return 2;
    }
    double hot = 0;
    if (rounds > 0) {
        const int bursts = 2000;
        const double before = bench::ProcessCpuSeconds();
        for (int i = 0; i < bursts; ++i)
            Burst(rounds);
        hot = (bench::ProcessCpuSeconds() - before) / bursts;
    }
    using Clock = std::chrono::steady_clock;
    const double cpuStart = bench::ProcessCpuSeconds();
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
        if (rounds > 0)
            Burst(rounds);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    if (rounds == 0) {
        std::printf("%.6f %.1f\n", cpu / wall, sleeps / wall);
        return 0;
    }
    std::printf("%.6f %.1f %.1f %.1f\n", cpu / wall, sleeps / wall, 1e6 * cpu / sleeps, 1e6 * hot);
    return 0;
}
