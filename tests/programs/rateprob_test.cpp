// RATEPROB as a user runs it, on the built-in tone source and on WAV files.
#include "tests/programs/program_runner.h"

#include "platform/machine/bios_timer.h"

#include <gtest/gtest.h>

using namespace toolkit_test;

namespace {

const std::string FirstLine = "Please wait one second, determining sampling rate ....\n";

// Words the card has received by virtual time t (ns): floor(t * wordRate).
int64_t WordsBy(int64_t t, int rate, int ppm) {
    unsigned __int128 scaled =
        static_cast<unsigned __int128>(t) * 2 * static_cast<uint64_t>(rate) * (1000000 + ppm);
    return static_cast<int64_t>(scaled / 1000000000000000ull);
}

// The program starts at virtual time 0: it counts from the edge of tick 1 to tick 21, one
// word more or less.
bool MeasuredFitsTheSource(int32_t measured, int rate, int ppm) {
    int64_t words = WordsBy(pcsim::BiosTimer::tickTime(21), rate, ppm) -
                    WordsBy(pcsim::BiosTimer::tickTime(1), rate, ppm);
    for (int64_t count = words - 1; count <= words + 1; ++count)
        if (static_cast<int32_t>(static_cast<double>(count) * 18.199944050255 / 20) / 2 == measured)
            return true;
    return false;
}

struct ProbeCase {
    const char* source; // PCSIM_SPDIF
    int rate;
    int ppm;
    int32_t sampleTime;    // 0: the measured value itself
    const char* deviation; // nullptr: no deviation line
};

TEST(RateProb, PrintsTheRateTheCountGives) {
    const ProbeCase cases[] = {
        {"tone:44100", 44100, 0, 44100, "0.0"},
        {"tone:48000", 48000, 0, 48000, "0.0"},
        {"tone:32000", 32000, 0, 32000, "0.0"},
        {"tone:47990", 47990, 0, 48000, "0.1"},
        {"tone:54000", 54000, 0, 0, nullptr},
        {"tone:48000,ppm=200", 48000, 200, 48000, "0.0"},
        {"tone:48000,ppm=-200", 48000, -200, 48000, "0.1"},
        {"tone:44100,ppm=-200", 44100, -200, 44100, "0.1"},
        {"silence:44100,ppm=200", 44100, 200, 44100, "0.0"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.source);
        RunResult r =
            RunProgram({"rateprob", {"ignored", "too"}, {{"PCSIM_SPDIF", c.source}}, "", ""});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no vector or mask of the machine may change";
        const std::string prefix = FirstLine + "Sample time: ";
        ASSERT_EQ(r.screen.rfind(prefix, 0), 0u) << r.screen;
        size_t at = r.screen.find("(measured:");
        ASSERT_NE(at, std::string::npos);
        int32_t measured = std::stoi(r.screen.substr(at + 10));
        EXPECT_TRUE(MeasuredFitsTheSource(measured, c.rate, c.ppm)) << measured;
        int32_t sampleTime = c.sampleTime ? c.sampleTime : measured;
        std::string expected = FirstLine + "Sample time: " + std::to_string(sampleTime) +
                               " samples/s (measured:" + std::to_string(measured) + ")\n";
        if (c.deviation)
            expected += std::string("Deviation  : ") + c.deviation + " %\n";
        EXPECT_EQ(r.screen, expected);
        EXPECT_EQ(r.out, expected) << "the console as the host terminal gets it";
    }
}

// The same WAV source measured from a start next to the wrap of the tick word or next to
// midnight prints what a start at any other time prints.
TEST(RateProb, StartNearTickWrapOrMidnightMeasuresTheSame) {
    TempFolder folder;
    WriteFile(folder / "source.wav", WavBytes(48000, 2, CountingStereo(48000 * 2)));
    const std::string source = "wav:" + (folder / "source.wav");
    RunResult reference =
        RunProgram({"rateprob", {}, {{"PCSIM_SPDIF", source}, {"PCSIM_TICKS", "1000"}}, "", ""});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_NE(reference.screen.find("Sample time: 48000 samples/s"), std::string::npos);
    for (const char* ticks : {"65520", "65535", "131070", "1572000", "1572015", "1572016"}) {
        SCOPED_TRACE(ticks);
        RunResult r =
            RunProgram({"rateprob", {}, {{"PCSIM_SPDIF", source}, {"PCSIM_TICKS", ticks}}, "", ""});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.screen, reference.screen);
    }
}

TEST(RateProb, SaysSoWhenThereIsNoStream) {
    for (const char* source : {"none", "tone:44100,stop=0.6", "tone:44100,stop=0"}) {
        SCOPED_TRACE(source);
        RunResult r = RunProgram({"rateprob", {}, {{"PCSIM_SPDIF", source}}, "", ""});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.screen,
                  FirstLine + "No signal from the receiver card, sampling rate not measured\n");
    }
}

} // namespace
