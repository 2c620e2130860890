#include "capture/rate_measure.h"
#include "platform/dos/dos.h"
#include "platform/machine/bios_timer.h"
#include "platform/tests/session_fixture.h"

#include <cstdint>
#include <string>

namespace {

using toolkit_test::MakeSession;

std::string ScreenOf(pcsim::Session& s) {
    return s.dos().screen.text();
}

const std::string FirstLine = "Please wait one second, determining sampling rate ....\n";

// ---------------------------------------------------------------- count to lines

struct CountCase {
    int32_t count;
    const char* lines; // what ReportSampleRate prints
    int32_t rate;      // what it returns
};

// Counts chosen to give the measured rates named in the comments: m = trunc(c * K / 20) / 2.
const CountCase CountCases[] = {
    // 44089: 44100, 0.0249 % rounds to 0.0
    {96900, "Sample time: 44100 samples/s (measured:44089)\nDeviation  : 0.0 %\n", 44100},
    // 52000: 48000 at 7.69 %
    {114287, "Sample time: 48000 samples/s (measured:52000)\nDeviation  : 7.7 %\n", 48000},
    // 54000: 11.1 % away, the measured value is the rate, no deviation line
    {118682, "Sample time: 54000 samples/s (measured:54000)\n", 54000},
    // 40000 and 46000 name no standard rate: deviation 100 %
    {87913, "Sample time: 40000 samples/s (measured:40000)\n", 40000},
    {101100, "Sample time: 46000 samples/s (measured:46000)\n", 46000},
    // one either side of the class limits
    {87911, "Sample time: 39999 samples/s (measured:39999)\n", 39999},
    {87915, "Sample time: 40001 samples/s (measured:40001)\n", 40001},
    {101102, "Sample time: 48000 samples/s (measured:46001)\nDeviation  : 4.3 %\n", 48000},
    // 39000: 32000 at 17.9 %
    {85715, "Sample time: 39000 samples/s (measured:39000)\n", 39000},
    // 35200: 32000 at 9.09 %
    {77363, "Sample time: 32000 samples/s (measured:35200)\nDeviation  : 9.1 %\n", 32000},
    // 53333 is 9.9994 % from 48000: kept, and the deviation rounds to 10.0 in four columns
    {117216, "Sample time: 48000 samples/s (measured:53333)\nDeviation  : 10.0 %\n", 48000},
    // 53334 is 10.001 % away
    {117218, "Sample time: 53334 samples/s (measured:53334)\n", 53334},
    // 47983, the count of a 48000 source over 20 timer ticks
    {105458, "Sample time: 48000 samples/s (measured:47983)\nDeviation  : 0.0 %\n", 48000},
    // too few words for any rate: no division by zero
    {0, "Sample time: 0 samples/s (measured:0)\n", 0},
    {2, "Sample time: 0 samples/s (measured:0)\n", 0},
    {3, "Sample time: 1 samples/s (measured:1)\n", 1},
};

TEST(ReportSampleRate, CountGivesLinesAndRate) {
    for (const CountCase& c : CountCases) {
        auto s = MakeSession();
        EXPECT_EQ(ReportSampleRate(c.count), c.rate) << "count " << c.count;
        EXPECT_EQ(ScreenOf(*s), c.lines) << "count " << c.count;
    }
}

// ---------------------------------------------------------------- measurement on the card

pcsim::MachineConfig ToneConfig(int rate, int ppm, uint32_t startTicks = 100) {
    pcsim::MachineConfig config;
    config.spdif.kind = pcsim::SpdifSetting::Kind::Tone;
    config.spdif.rate = rate;
    config.spdif.ppm = ppm;
    config.startTicks = startTicks;
    return config;
}

// Words the card has received by virtual time t: floor(t * wordRate).
int64_t WordsBy(pcsim::Time t, int rate, int ppm) {
    unsigned __int128 scaled =
        static_cast<unsigned __int128>(t) * 2 * static_cast<uint64_t>(rate) * (1000000 + ppm);
    return static_cast<int64_t>(scaled / 1000000000000000ull);
}

// The measurement starts at time 0, so it sees the edge of tick 1 and counts to tick 21.
int64_t WordsInTwentyTicks(int rate, int ppm) {
    return WordsBy(pcsim::BiosTimer::tickTime(21), rate, ppm) -
           WordsBy(pcsim::BiosTimer::tickTime(1), rate, ppm);
}

struct SourceCase {
    int rate;
    int ppm;
    int32_t standard; // the rate expected back; 0: the measured value itself
};

const SourceCase SourceCases[] = {
    {32000, 0, 32000},    {44100, 0, 44100},   {48000, 0, 48000},
    {47990, 0, 48000},    {54000, 0, 0},       {48000, 200, 48000},
    {48000, -200, 48000}, {44100, 200, 44100}, {32000, -200, 32000},
};

TEST(MeasureSampleRate, CountsTheWordsOfTwentyTicks) {
    for (const SourceCase& c : SourceCases) {
        SCOPED_TRACE("source " + std::to_string(c.rate) + " ppm " + std::to_string(c.ppm));
        auto s = MakeSession(ToneConfig(c.rate, c.ppm));
        int32_t rate = MeasureSampleRate();
        const int32_t count = RateWordCount;
        EXPECT_NEAR(count, WordsInTwentyTicks(c.rate, c.ppm), 1);
        // The measurement ends with the first word after tick 21.
        EXPECT_GE(s->machine().now(), pcsim::BiosTimer::tickTime(21));
        EXPECT_LT(s->machine().now(), pcsim::BiosTimer::tickTime(21) + pcsim::Millisecond);
        std::string screen = ScreenOf(*s);

        // What was printed and returned is what the count gives.
        auto again = MakeSession();
        int32_t fromCount = ReportSampleRate(count);
        EXPECT_EQ(rate, fromCount);
        EXPECT_EQ(screen, FirstLine + ScreenOf(*again));

        int32_t measured = static_cast<int32_t>(count * TicksPerSecond / 20) / 2;
        EXPECT_EQ(rate, c.standard ? c.standard : measured);
        EXPECT_NE(screen.find("(measured:" + std::to_string(measured) + ")\n"), std::string::npos);
    }
}

// Starts next to the wrap of the tick word and next to midnight (0x1800B0 ticks, when the
// count restarts from 0) measure what a start elsewhere measures, over the same 20 ticks.
TEST(MeasureSampleRate, TickWrapAndMidnightChangeNothing) {
    auto reference = MakeSession(ToneConfig(44100, 0, 100));
    MeasureSampleRate();
    const int32_t count = RateWordCount;
    const std::string screen = ScreenOf(*reference);
    reference.reset();

    const uint32_t Midnight = 0x1800B0;
    const uint32_t starts[] = {65515,  65530,         65534,         65535,        65536,
                               131071, Midnight - 21, Midnight - 10, Midnight - 2, Midnight - 1};
    for (uint32_t start : starts) {
        SCOPED_TRACE("start tick " + std::to_string(start));
        auto s = MakeSession(ToneConfig(44100, 0, start));
        EXPECT_EQ(MeasureSampleRate(), 44100);
        EXPECT_EQ(RateWordCount, count);
        EXPECT_EQ(ScreenOf(*s), screen);
        EXPECT_LT(s->machine().now(), pcsim::BiosTimer::tickTime(21) + pcsim::Millisecond);
        if (start >= Midnight - 21) {
            EXPECT_LT(s->machine().tickCount(), 21u) << "the day did not end during the test";
        }
    }
}

struct NoMeasureCase {
    const char* what;
    pcsim::MachineConfig config;
    bool maskTimer;
    const char* line;
};

TEST(MeasureSampleRate, EndsWithOneLineWhenNothingCanBeMeasured) {
    pcsim::MachineConfig none = toolkit_test::QuietConfig();
    pcsim::MachineConfig stops = ToneConfig(44100, 0);
    stops.spdif.stopSeconds = 0.5; // within the 20 ticks
    pcsim::MachineConfig early = ToneConfig(48000, 0);
    early.spdif.stopSeconds = 0.01; // before the tick edge
    const NoMeasureCase cases[] = {
        {"no stream", none, false, "No signal from the receiver card, sampling rate not measured"},
        {"stream stops", stops, false,
         "No signal from the receiver card, sampling rate not measured"},
        {"stream gone by the edge", early, false,
         "No signal from the receiver card, sampling rate not measured"},
        {"timer masked", ToneConfig(44100, 0), true,
         "The BIOS timer does not tick, sampling rate not measured"},
    };
    for (const NoMeasureCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = MakeSession(c.config);
        if (c.maskTimer)
            dos::PortOutByte(0x21, dos::PortInByte(0x21) | 0x01);
        EXPECT_EQ(MeasureSampleRate(), NoSampleRate);
        EXPECT_EQ(RateWordCount, 0);
        EXPECT_EQ(ScreenOf(*s), FirstLine + c.line + "\n");
        EXPECT_LT(s->machine().now(), 5 * pcsim::Second);
    }
}

} // namespace
