#include "capture/rate_measure.h"

#include "capture/bios_ticks.h"
#include "capture/receiver.h"
#include "platform/dos/dos.h"

#include <cmath>

using namespace dos;

int32_t RateWordCount = 0;

namespace {

// Passes of the counting loop that 20 ticks can take at most (400000 words a second at the
// fastest source); more means the timer has stopped meanwhile.
constexpr int32_t RateCountLimit = 1 << 24;

bool WordWaiting() {
    return PortInByte(ReceiverStatusPort) & StatusWordWaiting;
}

// The polling loops run for every word and, with no stream, a second on end: they are
// flattened, so that their port reads are compiled into them.

// Takes everything waiting, at least one word.
[[gnu::flatten]] void DrainCard() {
    uint32_t words = 0;
    do {
        (void)PortInWord(ReceiverDataPort);
    } while (WordWaiting() && ++words < RateDrainLimit);
}

[[gnu::flatten]] bool WaitForWord() {
    for (uint32_t polls = 0; polls < RatePollLimit; ++polls)
        if (WordWaiting())
            return true;
    return false;
}

int32_t NoSignal() {
    WriteLn("No signal from the receiver card, sampling rate not measured");
    return NoSampleRate;
}

int32_t NoTimer() {
    WriteLn("The BIOS timer does not tick, sampling rate not measured");
    return NoSampleRate;
}

// Polls until the tick word changes, keeping the card empty meanwhile: words left to pile up
// now would be drained after the edge, within the 20 ticks, and a full buffer takes
// milliseconds to drain. False when the tick never came within the bound.
[[gnu::flatten]] bool WaitForTickEdge() {
    const uint16_t startTick = BiosTickWord();
    for (uint32_t polls = 0; BiosTickWord() == startTick; ++polls) {
        if (WordWaiting())
            (void)PortInWord(ReceiverDataPort);
        if (polls == TickEdgePollLimit)
            return false;
    }
    return true;
}

} // namespace

int32_t MeasureSampleRate() {
    WriteLn("Please wait one second, determining sampling rate ....");
    RateWordCount = 0;
    int32_t wordCount = 0;

    if (!WaitForTickEdge())
        return NoTimer();
    uint16_t lastTick = BiosTickWord();
    uint16_t elapsed = 0;

    DrainCard();
    if (!WaitForWord())
        return NoSignal();
    do {
        ++wordCount;
        DrainCard();
        if (!WaitForWord())
            return NoSignal();
        if (wordCount == RateCountLimit)
            return NoTimer();
        uint16_t tick = BiosTickWord();
        elapsed = static_cast<uint16_t>(elapsed + TicksBetween(lastTick, tick));
        lastTick = tick;
    } while (elapsed < MeasureTicks);

    RateWordCount = wordCount;
    return ReportSampleRate(wordCount);
}

int32_t ReportSampleRate(int32_t wordCount) {
    double frames = std::trunc(static_cast<double>(wordCount) * TicksPerSecond / MeasureTicks);
    int32_t measured = static_cast<int32_t>(frames) / 2;

    int32_t standard = 0;
    if (measured > 46000)
        standard = 48000;
    if (measured < 40000)
        standard = 32000;
    if (measured < 46000 && measured > 40000)
        standard = 44100;
    // A count too small to give a rate is taken as far from every standard rate.
    double deviation = measured > 0 ? std::fabs(static_cast<double>(standard - measured)) /
                                          (static_cast<double>(measured) / 100)
                                    : HUGE_VAL;
    if (deviation > 10)
        standard = measured;

    Write("Sample time: ");
    WriteInt(standard, 0);
    Write(" samples/s (measured:");
    WriteInt(measured, 0);
    WriteChar(')');
    WriteLn();
    if (deviation < 10) {
        Write("Deviation  : ");
        WriteReal(deviation, 3, 1);
        Write(" %");
        WriteLn();
    }
    return standard;
}
