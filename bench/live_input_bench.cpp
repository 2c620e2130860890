// The live input on the sound-server rig: when the first word comes against arecord's first
// frame on the same flowing stream, how far the virtual clock lags, how long the device held
// the words up, and the rate the card measures over a longer run. Run by hand:
//   build/bin/live_input_bench [rounds] [long-run seconds]
#include "tests/programs/numbered_frames.h"
#include "tests/programs/program_runner.h"
#include "tests/sound_server/sound_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace toolkit_test;

namespace {

void Print(const char* what, std::vector<double> v, const char* unit) {
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    std::printf("  %-34s min %8.3f  median %8.3f  max %8.3f %s\n", what, v.front(), v[v.size() / 2],
                v.back(), unit);
}

// Frames of the recording that do not follow the one before.
long long Breaks(const std::string& wav) {
    long long breaks = 0;
    for (size_t at = 48; at + 4 <= wav.size(); at += 4)
        breaks += FrameNumber(wav, at) != FrameNumber(wav, at - 4) + 1;
    return breaks;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int longSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    for (int rate : {44100, 48000}) {
        SoundServer rig(rate);
        if (!rig.ok()) {
            std::fprintf(stderr, "rig: %s\n", rig.error().c_str());
            return 1;
        }
        TempFolder folder;
        WriteFile(
            folder / "sender.wav",
            WavBytes(rate, 2, NumberedStereo(static_cast<size_t>(rate) * (longSeconds + 60))));
        ChildProcess sender = rig.play(SoundServer::InputSink, folder / "sender.wav", 50);
        rig.arecordFirstFrameSeconds(SoundServer::InputDevice); // the sink's first cycle

        std::map<std::string, std::string> env(rig.env().begin(), rig.env().end());
        env["PCSIM_SPEED"] = "realtime";
        env["PCSIM_SB"] = "none";
        env["PCSIM_SPDIF"] =
            std::string("alsa:") + SoundServer::InputDevice + ":" + std::to_string(rate);
        env["PCSIM_STATS"] = folder / "STATS.TXT";
        std::vector<double> arecord, first, lag, late;
        for (int i = 0; i < rounds; ++i) {
            arecord.push_back(rig.arecordFirstFrameSeconds(SoundServer::InputDevice) * 1e3);
            RunProgram({"rateprob", {}, env, "", folder.path()});
            const auto stats = ReadStats(folder / "STATS.TXT");
            first.push_back(stats.at("receiver_first_word_seconds") * 1e3);
            lag.push_back(stats.at("worst_lag_ms"));
            late.push_back(stats.at("receiver_late_ms"));
        }
        std::printf("rate %d, %d rounds of RATEPROB\n", rate, rounds);
        Print("arecord's first frame", arecord, "ms");
        Print("our first word (virtual time)", first, "ms");
        Print("worst lag of the virtual clock", lag, "ms");
        Print("words held up by the device", late, "ms");

        env["PCSIM_KEYS"] = "2:a," + std::to_string(longSeconds + 2) + ":s";
        RunProgram({"recmeas", {"OUT.WAV"}, env, "", folder.path()});
        const auto stats = ReadStats(folder / "STATS.TXT");
        const std::string wav = ReadFile(folder / "OUT.WAV");
        std::printf("  RECMEAS for %d s: measured rate %.3f (%+.1f ppm), worst lag %.3f ms, "
                    "late %.3f ms, lost words %.0f, breaks in the frames %lld\n",
                    longSeconds, stats.at("receiver_frame_rate"),
                    (stats.at("receiver_frame_rate") / rate - 1) * 1e6, stats.at("worst_lag_ms"),
                    stats.at("receiver_late_ms"), stats.at("receiver_lost_words"), Breaks(wav));
    }
    return 0;
}
