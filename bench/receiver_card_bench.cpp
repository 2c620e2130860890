// Cost of the receiver card on the machine's hot path: for each word a status read and a
// data read, each with the advanceTo and nextEvent calls the machine makes around it.
#include "platform/devices/receiver_card.h"
#include "platform/host/signal_sources.h"
#include "platform/run/settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// Virtual time charged for one port access. A drained word costs two of them, 2 us, while at 96000
// stereo frames a second a word arrives about every 5.2 us, so the drain loop outruns the arrivals
// and comes to an end.
constexpr pcsim::Time AccessCost = pcsim::Microsecond;

struct Result {
    double nsPerWord;
    uint64_t words;
    uint64_t checksum;
};

// Interrupt-driven capture: idle to the card's event, then drain it as a capture routine does.
Result Run(pcsim::Device& card, pcsim::Time duration) {
    using pcsim::Width;
    uint64_t words = 0, checksum = 0;
    pcsim::Time now = 0;
    const auto start = std::chrono::steady_clock::now();
    while (now < duration) {
        const pcsim::Time event = card.nextEvent();
        if (event == pcsim::Never)
            break;
        // The drain may already have carried the clock past the event, and virtual time must not
        // run backwards.
        now = std::max(now, event);
        for (;;) {
            card.advanceTo(now);
            const uint16_t word = card.read(0x300 + pcsim::ReceiverCard::Data, Width::Word);
            // Both nextEvent results feed the checksum, which Report prints, so the compiler
            // cannot drop the reads or the calls being timed.
            checksum += card.nextEvent() == pcsim::Never ? word : 0;
            now += AccessCost;
            card.advanceTo(now);
            const uint16_t status = card.read(0x300 + pcsim::ReceiverCard::Status, Width::Word);
            checksum += static_cast<uint64_t>(card.nextEvent() & 1);
            now += AccessCost;
            ++words;
            // The status is read after the data, so it tells whether another word follows. The
            // first word of a burst is taken on the strength of the event alone.
            if ((status & pcsim::ReceiverCard::WordWaiting) == 0)
                break;
        }
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return {spent.count() / static_cast<double>(words), words, checksum};
}

} // namespace

// The same loop over a device that does nothing: the cost of the calls themselves.
class IdleDevice : public pcsim::Device {
  public:
    const char* name() const override { return "idle"; }
    uint16_t read(uint16_t port, pcsim::Width) override {
        // Only status reads advance the counter, and each 1100th returns 0, which ends Run's drain
        // after 1100 words.
        return port == 0x300 + pcsim::ReceiverCard::Status ? (++reads_ % 1100 != 0) : 0;
    }
    void write(uint16_t, uint16_t, pcsim::Width) override {}
    void advanceTo(pcsim::Time now) override {
        now_ = now;
        // Rearmed at each advance, so Run has an event to idle to. The last advance of a burst
        // comes 2.199 ms after its start, which puts the next burst 3.199 ms after this one.
        wake_.arm(now_ + pcsim::Millisecond);
    }

  private:
    uint64_t reads_ = 0;
    pcsim::Time now_ = 0;
    pcsim::Timer wake_{*this, pcsim::Timer::Event};
};

constexpr int Repeats = 5;
// Virtual time, not wall time: 120 s of 44100 Hz stereo is about 10.6 million words a run.
constexpr pcsim::Time RunLength = 120 * pcsim::Second;

void Report(const char* label, const Result& best) {
    std::printf("%-20s %10llu words  %6.2f ns/word  [%llu]\n", label,
                static_cast<unsigned long long>(best.words), best.nsPerWord,
                static_cast<unsigned long long>(best.checksum % 1000));
}

int main() {
    std::printf("per word: a data read and a status read, each with advanceTo and nextEvent;"
                " best of %d runs\n",
                Repeats);
    // The huge starting time lets the first real run replace it.
    Result best{1e9, 0, 0};
    for (int i = 0; i < Repeats; ++i) {
        IdleDevice idle;
        const Result r = Run(idle, RunLength);
        best = r.nsPerWord < best.nsPerWord ? r : best;
    }
    Report("calls only", best);
    for (const char* text : {"tone:44100", "tone:48000,ppm=-37", "silence:96000,first=right"}) {
        best = {1e9, 0, 0};
        for (int i = 0; i < Repeats; ++i) {
            pcsim::IrqLine irq;
            std::string error;
            auto setting = pcsim::ParseSpdifSetting(text, error);
            auto source = setting ? pcsim::OpenSignalSource(*setting, error) : nullptr;
            if (!source) {
                std::fprintf(stderr, "%s: %s\n", text, error.c_str());
                return 1;
            }
            // The card takes over the source, so each repeat opens a new one and starts from the
            // beginning of the signal. The line is declared before the card and therefore outlives
            // it.
            pcsim::ReceiverCard card(std::move(source), setting->ppm, setting->firstRight,
                                     setting->stopSeconds, 0x300, irq);
            const Result r = Run(card, RunLength);
            best = r.nsPerWord < best.nsPerWord ? r : best;
        }
        Report(text, best);
    }
    return 0;
}
