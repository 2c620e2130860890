// RECAMP: the factor, the amplified words in the file, clipping during the monitor and the
// elapsed-time display.
#include "tests/programs/monitor_recorders.h"

#include "recorders/recamp/recamp.h"

#include <cmath>

namespace {

using namespace toolkit_test;

// Frame n: left runs over -10000..10000 in steps of 7 (odd and even words), right over
// 5000..-5000 in steps of 3: loud enough to clip at 4, not at 2.5.
std::vector<int16_t> QuietSource(size_t frames) {
    std::vector<int16_t> s;
    for (size_t n = 0; n < frames; ++n) {
        s.push_back(static_cast<int16_t>(static_cast<int>(n * 7 % 20001) - 10000));
        s.push_back(static_cast<int16_t>(5000 - static_cast<int>(n * 3 % 10001)));
    }
    return s;
}

int16_t Amplified(int16_t w, double factor) {
    double p = w * factor;
    p = std::min(p, 32767.0);
    p = std::max(p, -32767.0);
    return static_cast<int16_t>(std::lround(p)); // halves away from zero
}

std::string Usage() {
    return "\n" + ScreenLine("Use:  " + BinPath("recamp") + "  amplification  destination") +
           "Amplification: real value (ie. 1.0, 2.5)\n"
           "Destination:   wavefile\n\n";
}

// The file's words are the source's frames from some frame on, each word amplified.
void ExpectAmplifiedSource(const std::string& wav, const std::vector<int16_t>& source,
                           double factor) {
    ASSERT_GT(wav.size(), 48u);
    const size_t frames = (wav.size() - 44) / 4;
    // The first recorded frame against every source frame; the later ones must follow it.
    for (size_t n0 = 0; n0 + frames <= source.size() / 2; ++n0) {
        if (static_cast<int16_t>(Le16(wav, 44)) != Amplified(source[2 * n0], factor) ||
            static_cast<int16_t>(Le16(wav, 46)) != Amplified(source[2 * n0 + 1], factor))
            continue;
        size_t i = 0;
        for (; i < 2 * frames; ++i)
            if (static_cast<int16_t>(Le16(wav, 44 + 2 * i)) !=
                Amplified(source[2 * n0 + i], factor))
                break;
        if (i == 2 * frames)
            return;
    }
    ADD_FAILURE() << "the file is no run of amplified source frames";
}

TEST(RecAmp, ElapsedTimeFromTheBytesWritten) {
    const struct {
        uint32_t bytes;
        const char* shown;
    } cases[] = {
        {0, "00:00.00"},           {30720, "00:00.17"},      {307200, "00:01.74"},
        {10598400, "01:00.08"},    {1058400000, "00:00.00"}, {1069200000, "01:01.22"},
        {4294963200u, "05:47.86"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedTime(c.bytes), c.shown) << c.bytes;
}

struct FactorCase {
    const char* text;
    double factor;
};

// The factor's text as typed; a text that is no number is 1.0, silently. The monitor runs,
// the recording holds every word amplified and rounded; the display is rewritten in place.
TEST(RecAmp, RecordsEveryWordAmplified) {
    const FactorCase cases[] = {
        {"0.5", 0.5}, {"x2", 1.0}, {" 2.5", 2.5}, {"-1", -1.0}, {"0", 0.0}, {"1e0", 1.0},
    };
    const std::vector<int16_t> source = QuietSource(44100 * 8);
    for (const FactorCase& c : cases) {
        SCOPED_TRACE(c.text);
        MonitorSpec spec = Spec("recamp", {c.text, "OUT.WAV"}, "2:a,4:b");
        spec.source = source;
        auto r = RunMonitor(spec);
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        const size_t size = r->wav.size();
        ASSERT_GE(size, 10 * NumberedBankBytes);
        EXPECT_EQ(r->result.screen, Usage() +
                                        "Press any key to start recording\n"
                                        "\n"
                                        "Recording started\n"
                                        "Press any key to stop\n"
                                        "\n"
                                        "Writing to OUT.WAV  :    " +
                                        ElapsedTime(static_cast<uint32_t>(size)) + "\n");
        EXPECT_NE(r->result.out.find("Writing to OUT.WAV  :    00:00.00\b\b\b\b\b\b\b\b00:00.17"
                                     "\b\b\b\b\b\b\b\b00:00.34"),
                  std::string::npos);
        EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(static_cast<uint32_t>(size), 44100));
        ExpectAmplifiedSource(r->wav, source, c.factor);
        EXPECT_GT(r->sink.size(), 44100u * 4) << "the monitor played";
    }
}

struct ClipCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string screen; // after the usage lines
    bool recorded;
};

// A clipped word ends the monitor at once and refuses the recording; without the monitor
// nothing clips that anyone sees, and the file holds the limited words.
TEST(RecAmp, ClippingDuringTheMonitorRefusesTheRecording) {
    const ClipCase cases[] = {
        {"factor 4 and a file",
         {"4", "OUT.WAV"},
         {},
         "Press any key to start recording\nAmplification too high\n",
         false},
        {"factor 4, no file",
         {"4"},
         {},
         "No destination filename given, realtime sound only.\nPress any key to stop\n"
         "Amplification too high\n",
         false},
        {"factor 4 without a card",
         {"4", "OUT.WAV"},
         {{"BLASTER", ""}},
         "BLASTER environment variable not available\nBLASTER environment variable error\n"
         "\n\nRecording started\nPress any key to stop\n\nWriting to OUT.WAV  :    ",
         true},
    };
    const std::vector<int16_t> source = QuietSource(44100 * 8);
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        MonitorSpec spec = Spec("recamp", c.args, "4:a", c.env);
        spec.source = source;
        auto r = RunMonitor(spec);
        ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
        EXPECT_EQ(r->result.err, "");
        EXPECT_EQ(r->written, c.recorded);
        if (!c.recorded) {
            EXPECT_EQ(r->result.screen, Usage() + c.screen);
            EXPECT_LT(r->virtualSeconds(), 3.0) << "the monitor did not stop by itself";
            continue;
        }
        EXPECT_EQ(r->result.screen,
                  Usage() + c.screen + ElapsedTime(static_cast<uint32_t>(r->wav.size())) + "\n");
        ExpectAmplifiedSource(r->wav, source, 4.0);
    }
}

} // namespace
