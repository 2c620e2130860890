// The WAV sink taking N seconds of 44.1 kHz stereo (default 600) in the card's pieces of 512
// frames, with a flush() every virtual second as the monitors' pauses give it. Prints wall
// and CPU seconds and the megabytes a second it stores.
//   cmake --build build --target wav_sink_bench && build/bin/wav_sink_bench FILE [seconds]
#include "bench/cpu_time.h"
#include "platform/host/audio_outputs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wav_sink_bench FILE [seconds]\n");
        return 2;
    }
    const long seconds = argc > 2 ? std::atol(argv[2]) : 600;
    constexpr int Rate = 44100;
    constexpr size_t Piece = 512;
    std::vector<int16_t> samples(2 * Piece);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 37);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    {
        auto out = pcsim::OpenAudioOut({pcsim::AudioOutSetting::Kind::Wav, argv[1]}, Rate, error);
        if (!out) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        uint64_t frames = 0, nextFlush = Rate;
        while (frames < static_cast<uint64_t>(seconds) * Rate) {
            out->write(samples.data(), Piece);
            frames += Piece;
            if (frames >= nextFlush) {
                out->flush();
                nextFlush += Rate;
            }
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds();
    const double megabytes = seconds * Rate * 4.0 / 1e6;
    std::printf("%ld s of sound, %.0f MB: wall %.3f s, cpu %.3f s, %.0f MB/s\n", seconds, megabytes,
                wall, cpu, megabytes / wall);
    return 0;
}
