// The receiver card's edge rule against a late burst handler on the machine: each edge finds
// its 1024 words waiting, nothing is read from an empty FIFO, no word is lost or doubled.
#include "platform/devices/receiver_card.h"
#include "platform/machine/bios_timer.h"
#include "platform/machine/machine.h"
#include "platform/run/config.h"

#include <gtest/gtest.h>

using namespace pcsim;

namespace {

// Word p of the stream is p (modulo 65536).
class Counting : public SignalSource {
  public:
    int rate() const override { return 44100; }
    size_t read(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < 2 * frames; ++i)
            out[i] = static_cast<int16_t>(next_++);
        return frames;
    }

  private:
    uint16_t next_ = 0;
};

ReceiverCard* Card = nullptr;
Time Delay = 0;
uint32_t EmptyReads = 0;
uint32_t WrongWords = 0;
uint16_t Expected = 0;
uint64_t WordsRead = 0;

// As a burst capture does, 1024 words without looking; here the first read comes early and
// the rest after `Delay` (another interrupt's routine, a DOS call), as the late handler does.
void LateBurstHandler() {
    Machine& m = CurrentMachine();
    for (int i = 0; i < 1024; ++i) {
        if (i == 1)
            m.spend(Delay);
        if (Card->waiting() == 0)
            ++EmptyReads;
        const uint16_t w = m.in(0x300 + ReceiverCard::Data, Width::Word);
        if (w != Expected)
            ++WrongWords;
        Expected = static_cast<uint16_t>(w + 1);
        ++WordsRead;
    }
    m.in(0x300 + ReceiverCard::Status, Width::Word);
    m.out(0xA0, 0x20, Width::Byte);
    m.out(0x20, 0x20, Width::Byte);
}

TEST(ReceiverEdge, LateBurstHandlerFindsEveryBlockWaiting) {
    for (const Time delay : {5 * Microsecond, 20 * Microsecond, 100 * Microsecond}) {
        SCOPED_TRACE(testing::Message() << delay / Microsecond << " us late");
        MachineConfig config;
        config.speed = Speed::Fast;
        config.startTicks = 0;
        Machine m(config);
        m.addDevice(std::make_unique<BiosTimer>(m.irq(0)));
        SetCurrentMachine(&m);
        ReceiverCard card(std::make_unique<Counting>(), 0, false, std::nullopt, 0x300, m.irq(10));
        m.attach(card, 0x300, 0x305);
        m.serveInline(card);
        Card = &card;
        Delay = delay;
        EmptyReads = WrongWords = 0;
        Expected = 0;
        WordsRead = 0;
        m.setVector(0x72, &LateBurstHandler);
        m.out(0xA1, m.in(0xA1, Width::Byte) & ~0x04, Width::Byte);
        m.spend(10 * Second);
        m.out(0xA1, m.in(0xA1, Width::Byte) | 0x04, Width::Byte);
        SetCurrentMachine(nullptr);
        EXPECT_EQ(EmptyReads, 0u);
        EXPECT_EQ(WrongWords, 0u);
        EXPECT_EQ(card.overflowCount(), 0u);
        // Every whole block that arrived was read, once.
        EXPECT_EQ(WordsRead, card.wordsArrived() / 1024 * 1024);
        EXPECT_GE(WordsRead, 880000u);
    }
}

} // namespace
