#include "platform/devices/receiver_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <stdexcept>

namespace pcsim {
namespace {

constexpr uint16_t CardBase = 0x300;
constexpr uint16_t Data = CardBase + ReceiverCard::Data;
constexpr uint16_t Status = CardBase + ReceiverCard::Status;

// Source word at stream position p (left words at even p) is p itself, so every word tells
// where it came from.
class CountingSource : public SignalSource {
  public:
    CountingSource(int rate, uint64_t frames) : rate_(rate), frames_(frames) {}
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        ++reads;
        size_t given = 0;
        for (; given < frames && next_ < frames_; ++given, ++next_) {
            out[2 * given] = static_cast<int16_t>(2 * next_);
            out[2 * given + 1] = static_cast<int16_t>(2 * next_ + 1);
        }
        return given;
    }
    int reads = 0;

  private:
    int rate_;
    uint64_t frames_;
    uint64_t next_ = 0;
};

constexpr uint64_t Endless = ~uint64_t{0};

// 1e15 / (2 * rate * (1e6 + ppm)) ns per word, as an exact fraction.
struct Rate {
    int rate;
    int ppm;
    unsigned __int128 denominator() const {
        return static_cast<unsigned __int128>(2 * int64_t{rate} * (1'000'000 + int64_t{ppm}));
    }
    // Words arrived by time t.
    uint64_t wordsBy(Time t) const {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * denominator() /
                                     1'000'000'000'000'000ULL);
    }
    // Arrival time of word k (k >= 1).
    Time arrival(uint64_t k) const {
        const unsigned __int128 n = static_cast<unsigned __int128>(k) * 1'000'000'000'000'000ULL;
        return static_cast<Time>((n + denominator() - 1) / denominator());
    }
};

class CardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        irq.connect([this](bool level) { edges += level ? 1 : 0; });
    }
    ReceiverCard& make(int rate, int ppm = 0, bool firstRight = false,
                       std::optional<double> stop = {}, uint64_t frames = Endless) {
        edges = 0;
        auto owned = std::make_unique<CountingSource>(rate, frames);
        source = owned.get();
        card =
            std::make_unique<ReceiverCard>(std::move(owned), ppm, firstRight, stop, CardBase, irq);
        return *card;
    }
    // What the machine does around every access to the card.
    uint16_t in(Time now, uint16_t port, Width width = Width::Word) {
        card->advanceTo(now);
        const uint16_t value = card->read(port, width);
        (void)card->nextEvent();
        return value;
    }

    IrqLine irq;
    int edges = 0;
    CountingSource* source = nullptr;
    std::unique_ptr<ReceiverCard> card;
};

TEST_F(CardTest, EmptyFifoReadsZeroAndLosesNothing) {
    make(50000); // one word every 10 us
    EXPECT_EQ(in(0, Status), 0);
    EXPECT_EQ(in(9'999, Data), 0);
    EXPECT_EQ(card->wordsArrived(), 0u);
    // Word 0 of the stream arrives at 10 us and is still the first one read.
    EXPECT_EQ(in(10'000, Status), ReceiverCard::WordWaiting | ReceiverCard::FrameStart);
    EXPECT_EQ(in(10'000, Data), 0u);
    EXPECT_EQ(card->waiting(), 0u);
    EXPECT_EQ(in(20'000, Data), 1u);
}

TEST_F(CardTest, StatusMarksFirstWordOfEachFrame) {
    struct Case {
        bool firstRight;
        uint16_t firstWord;
        uint16_t firstStatus;
    };
    for (const Case c : {Case{false, 0, 0x81}, Case{true, 1, 0x01}}) {
        SCOPED_TRACE(c.firstRight ? "first=right" : "first=left");
        make(50000, 0, c.firstRight);
        card->advanceTo(60'000); // six words waiting
        uint16_t expectedStatus = c.firstStatus;
        for (uint16_t i = 0; i < 6; ++i) {
            EXPECT_EQ(card->read(Status, Width::Word), expectedStatus);
            EXPECT_EQ(card->read(Status, Width::Byte), expectedStatus);
            EXPECT_EQ(card->read(Data, Width::Word), c.firstWord + i);
            expectedStatus ^= ReceiverCard::FrameStart;
        }
        EXPECT_EQ(card->read(Status, Width::Word), 0);
    }
}

TEST_F(CardTest, UndecodedPortsAnswerBusDefault) {
    make(50000);
    card->advanceTo(1'000'000);
    const size_t waiting = card->waiting();
    for (uint16_t port : {0x2FF, 0x301, 0x303, 0x305, 0x306, 0x310}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(card->read(port, Width::Byte), 0xFF);
        EXPECT_EQ(card->read(port, Width::Word), 0xFFFF);
    }
    EXPECT_EQ(card->waiting(), waiting);
}

// Arming starts from an empty FIFO; the stream goes on where it was, and the next interrupt
// comes when 1024 of its new words are waiting.
TEST_F(CardTest, ArmingPortEmptiesTheFifo) {
    make(44100);
    const Rate r{44100, 0};
    const Time full = r.arrival(ReceiverCard::FifoWords + 500); // full, with words dropped
    EXPECT_EQ(in(full, CardBase + ReceiverCard::Arming), 0);
    EXPECT_EQ(card->waiting(), 0u);
    EXPECT_EQ(in(full, Status), 0);
    const int edgesBefore = edges;
    const uint64_t next = r.wordsBy(full) + 1; // the first word to arrive after arming
    EXPECT_EQ(card->nextEvent(), r.arrival(next + ReceiverCard::IrqLevel - 1));
    card->advanceTo(r.arrival(next + ReceiverCard::IrqLevel - 2));
    EXPECT_EQ(edges, edgesBefore);
    card->advanceTo(r.arrival(next + ReceiverCard::IrqLevel - 1));
    EXPECT_EQ(edges, edgesBefore + 1);
    EXPECT_EQ(card->read(Data, Width::Word), static_cast<uint16_t>(next - 1));
}

TEST_F(CardTest, ByteReadOfDataPortTakesLowByteAndRemovesWord) {
    make(50000);
    card->advanceTo(3'000'000); // stream words 0..0x12B
    for (int i = 0; i < 0x12C; ++i)
        card->read(Data, Width::Word);
    card->advanceTo(3'020'000);
    EXPECT_EQ(card->read(Data, Width::Byte), 0x2C);
    EXPECT_EQ(card->read(Data, Width::Word), 0x12D);
}

TEST_F(CardTest, WritesAreIgnoredAndNotedOnce) {
    make(50000);
    std::vector<std::string> notes;
    card->setNoteSink([&](const std::string& text) { notes.push_back(text); });
    card->advanceTo(50'000);
    card->write(Data, 0x1234, Width::Word);
    card->write(Status, 0x56, Width::Byte);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("0x1234"), std::string::npos);
    EXPECT_NE(notes[0].find("0x300"), std::string::npos);
    EXPECT_EQ(card->waiting(), 5u);
    EXPECT_EQ(card->read(Data, Width::Word), 0);
}

TEST_F(CardTest, ArrivalCountIsExactOverLongRuns) {
    for (const Rate r : {Rate{44100, 0}, Rate{48000, 0}, Rate{32000, 0}, Rate{44100, 37},
                         Rate{44100, -100000}, Rate{11025, 99999}, Rate{96000, -1}, Rate{7, 3}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz " << r.ppm << " ppm");
        make(r.rate, r.ppm);
        // Irregular steps of up to about 13 ms, as a program's accesses and idles give them.
        std::mt19937_64 random(r.rate);
        for (Time t = 0; t < 60 * Second; t += random() % (13 * Millisecond)) {
            card->advanceTo(t);
            ASSERT_EQ(card->wordsArrived(), r.wordsBy(t)) << "at " << t << " ns";
        }
        // Each word on its own nanosecond: absent one ns before, there at its time.
        for (uint64_t k : {r.wordsBy(60 * Second) + 1, r.wordsBy(60 * Second) + 2}) {
            card->advanceTo(r.arrival(k) - 1);
            EXPECT_EQ(card->wordsArrived(), k - 1);
            card->advanceTo(r.arrival(k));
            EXPECT_EQ(card->wordsArrived(), k);
        }
    }
}

// One edge per 1024 words taken into the FIFO: reads do not move it, so the FIFO refilling
// to 1024 after a read raises no second edge for the same words; a FIFO read empty starts a
// new block.
TEST_F(CardTest, InterruptOncePerBlockOf1024Words) {
    const Rate r{50000, 0};
    make(r.rate);
    EXPECT_EQ(card->nextEvent(), r.arrival(1024));
    card->advanceTo(card->nextEvent() - 1);
    EXPECT_EQ(card->waiting(), 1023u);
    EXPECT_EQ(edges, 0);
    card->advanceTo(card->nextEvent());
    EXPECT_EQ(edges, 1);
    EXPECT_EQ(card->nextEvent(), r.arrival(2048));
    // A read right after the edge, then the word that brings the FIFO back to 1024: no edge.
    card->read(Data, Width::Word);
    card->advanceTo(r.arrival(1025));
    EXPECT_EQ(card->waiting(), 1024u);
    EXPECT_EQ(edges, 1);
    // Down to 24 waiting: the next edge is still the 2048th word.
    for (int i = 0; i < 1000; ++i)
        card->read(Data, Width::Word);
    EXPECT_EQ(card->nextEvent(), r.arrival(2048));
    card->advanceTo(r.arrival(2048));
    EXPECT_EQ(edges, 2);
    EXPECT_EQ(card->waiting(), 1047u);
    // Read empty: the words of the unfinished block are gone, a new block starts.
    card->advanceTo(r.arrival(2100));
    while (card->waiting() > 0)
        card->read(Data, Width::Word);
    EXPECT_EQ(card->nextEvent(), r.arrival(2100 + 1024));
    card->advanceTo(card->nextEvent());
    EXPECT_EQ(edges, 3);
    EXPECT_EQ(card->waiting(), 1024u);
}

TEST_F(CardTest, OverflowDropsNewestWordsAndCountsThem) {
    const Rate r{50000, 0};
    make(r.rate);
    card->advanceTo(r.arrival(4096 + 10));
    EXPECT_EQ(card->waiting(), 4096u);
    EXPECT_EQ(card->overflowCount(), 10u);
    EXPECT_EQ(card->wordsArrived(), 4106u);
    EXPECT_EQ(edges, 4); // the dropped words complete no block
    EXPECT_EQ(card->read(Data, Width::Word), 0);
    card->advanceTo(r.arrival(4096 + 11)); // stream word 4106, a frame's first word
    for (uint16_t i = 1; i < 4096; ++i)
        ASSERT_EQ(card->read(Data, Width::Word), i);
    EXPECT_EQ(card->read(Status, Width::Word), 0x81);
    EXPECT_EQ(card->read(Data, Width::Word), 4106);
    EXPECT_EQ(card->overflowCount(), 10u);
}

TEST_F(CardTest, StopTimeEndsStream) {
    // At 50000 Hz word k arrives at exactly k * 10 us.
    struct Case {
        double stop;
        uint64_t words;
        Time firstIrq;
    };
    for (const Case c : {Case{0.0, 0, Never}, Case{0.001, 99, Never}, Case{0.0010001, 100, Never},
                         Case{0.01024, 1023, Never}, Case{0.0102401, 1024, 10'240'000},
                         Case{2.5, 249'999, 10'240'000}}) {
        SCOPED_TRACE(c.stop);
        make(50000, 0, false, c.stop);
        EXPECT_EQ(card->nextEvent(), c.firstIrq);
        card->advanceTo(10 * Second);
        EXPECT_EQ(card->wordsArrived(), c.words);
        EXPECT_TRUE(card->streamEnded());
        EXPECT_EQ(card->nextEvent(), Never);
    }
}

TEST_F(CardTest, SourceEndIsKnownBeforeTheInterruptWord) {
    struct Case {
        uint64_t frames;
        bool firstRight;
        bool interrupts;
    };
    for (const Case c : {Case{0, false, false}, Case{300, false, false}, Case{512, false, true},
                         Case{512, true, false}, Case{513, true, true},
                         Case{ReceiverCard::ChunkFrames + 1, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, firstRight " << c.firstRight);
        make(50000, 0, c.firstRight, {}, c.frames);
        EXPECT_EQ(card->nextEvent() != Never, c.interrupts);
        card->advanceTo(10 * Second);
        const uint64_t words = 2 * c.frames - (c.firstRight ? 1 : 0);
        EXPECT_EQ(card->wordsArrived(), words);
        // One edge per 1024 words the FIFO took (it holds 4096; nothing is read here).
        EXPECT_EQ(edges, static_cast<int>(std::min<uint64_t>(words, ReceiverCard::FifoWords) /
                                          ReceiverCard::IrqLevel));
        EXPECT_TRUE(card->streamEnded());
    }
}

// While a program keeps the FIFO nearly empty, the interrupt is announced exactly when the
// source still holds the word that raises it, wherever the source's end falls among its reads.
TEST_F(CardTest, InterruptAnnouncedOnlyWhenStreamHoldsItsWord) {
    const Rate r{50000, 0};
    std::vector<uint64_t> lengths;
    for (uint64_t n = 0; n <= 3 * ReceiverCard::ChunkFrames; n += 509)
        lengths.push_back(ReceiverCard::ChunkFrames + n);
    for (uint64_t n = 0; n < 16; ++n)
        lengths.push_back(ReceiverCard::ChunkFrames + ReceiverCard::IrqLevel - 8 + n);
    for (const uint64_t frames : lengths) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        make(r.rate, 0, false, {}, frames);
        for (Time t = 0; !card->streamEnded(); t += 5 * Microsecond) {
            in(t, Data);
            ASSERT_LE(card->waiting(), 1u);
            const uint64_t k = card->wordsArrived() + ReceiverCard::IrqLevel - card->waiting();
            ASSERT_EQ(card->nextEvent(), k <= 2 * frames ? r.arrival(k) : Never) << "at " << t;
        }
    }
}

TEST_F(CardTest, SourceIsReadInChunks) {
    make(44100);
    card->advanceTo(10 * Second); // 882000 words
    EXPECT_LE(source->reads, 882000 / (2 * int(ReceiverCard::ChunkFrames)) + 2);
}

TEST_F(CardTest, NoSourceMeansNoStream) {
    card = std::make_unique<ReceiverCard>(nullptr, 0, false, std::nullopt, CardBase, irq);
    card->advanceTo(Second);
    EXPECT_EQ(card->read(Status, Width::Word), 0);
    EXPECT_EQ(card->read(Data, Width::Word), 0);
    EXPECT_EQ(card->nextEvent(), Never);
    EXPECT_EQ(card->wordsArrived(), 0u);
    EXPECT_NE(card->dump().find("stream=none"), std::string::npos);
}

TEST_F(CardTest, RejectsImpossibleClock) {
    EXPECT_THROW(make(0), std::invalid_argument);
    EXPECT_THROW(make(-44100), std::invalid_argument);
    EXPECT_THROW(make(44100, 100001), std::invalid_argument);
    EXPECT_THROW(make(44100, -100001), std::invalid_argument);
}

TEST_F(CardTest, DumpIsOneLineOfState) {
    make(50000);
    card->advanceTo(1'000'000);
    card->read(Data, Width::Word);
    const std::string line = card->dump();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("waiting=99"), std::string::npos) << line;
    EXPECT_NE(line.find("head=second"), std::string::npos) << line;
    EXPECT_NE(line.find("arrived=100"), std::string::npos) << line;
}

// The card against a plain model of it: random accesses and idles, every visible value
// compared after each step.
struct ModelCase {
    int rate;
    int ppm;
    bool firstRight;
    std::optional<double> stop;
    uint64_t frames;
};

class CardModelTest : public CardTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(CardModelTest, MatchesModel) {
    const ModelCase& c = GetParam();
    const Rate r{c.rate, c.ppm};
    make(c.rate, c.ppm, c.firstRight, c.stop, c.frames);
    const uint64_t streamWords =
        c.frames == Endless ? Endless : 2 * c.frames - (c.firstRight ? 1 : 0);
    const Time stopTime = c.stop ? static_cast<Time>(std::ceil(*c.stop * 1e9)) : Never;
    const uint64_t wordsBeforeStop = stopTime == Never ? Endless
                                     : stopTime == 0   ? 0
                                                       : r.wordsBy(stopTime - 1);
    std::deque<uint16_t> fifo; // stream positions
    uint64_t arrived = 0, dropped = 0;
    uint64_t block = 0; // words taken since the FIFO was last empty, modulo 1024
    int modelEdges = 0;
    auto modelAdvance = [&](Time t) {
        const uint64_t due = std::min({r.wordsBy(t), streamWords, wordsBeforeStop});
        for (; arrived < due; ++arrived) {
            const uint64_t position = arrived + (c.firstRight ? 1 : 0);
            if (fifo.size() == ReceiverCard::FifoWords) {
                ++dropped;
                continue;
            }
            fifo.push_back(static_cast<uint16_t>(position));
            if (++block == ReceiverCard::IrqLevel) {
                block = 0;
                ++modelEdges;
            }
        }
    };
    auto modelNextEvent = [&]() -> Time {
        const uint64_t k = arrived + ReceiverCard::IrqLevel - block;
        if (k > streamWords || k > wordsBeforeStop)
            return Never;
        return r.arrival(k);
    };

    std::mt19937 random(static_cast<unsigned>(c.rate + c.ppm));
    Time now = 0;
    for (int step = 0; step < 200000; ++step) {
        const unsigned op = random() % 100;
        if (op < 2)
            now = std::max(now, card->nextEvent() == Never ? now : card->nextEvent());
        else if (op < 4)
            now += random() % (60 * Millisecond);
        else
            now += Microsecond;
        card->advanceTo(now);
        modelAdvance(now);
        if (op % 3 == 0) {
            const uint16_t expected =
                fifo.empty() ? 0
                             : ReceiverCard::WordWaiting |
                                   ((fifo.front() % 2 == 0) ? ReceiverCard::FrameStart : 0);
            ASSERT_EQ(card->read(Status, Width::Word), expected) << "step " << step;
        } else {
            const uint16_t expected = fifo.empty() ? 0 : fifo.front();
            ASSERT_EQ(card->read(Data, Width::Word), expected) << "step " << step;
            if (!fifo.empty()) {
                fifo.pop_front();
                if (fifo.empty())
                    block = 0;
            }
        }
        ASSERT_EQ(card->nextEvent(), modelNextEvent()) << "step " << step;
        ASSERT_EQ(card->waiting(), fifo.size());
        ASSERT_EQ(card->overflowCount(), dropped);
        ASSERT_EQ(card->wordsArrived(), arrived);
        ASSERT_EQ(edges, modelEdges) << "step " << step;
    }
    EXPECT_GT(modelEdges, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CardModelTest,
    ::testing::Values(ModelCase{44100, 0, false, {}, Endless},
                      ModelCase{48000, -250, true, {}, Endless},
                      ModelCase{32000, 1000, false, 3.3, Endless},
                      ModelCase{44100, 0, true, {}, 3 * ReceiverCard::ChunkFrames + 77},
                      ModelCase{96000, 99999, false, {}, 20000}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
        const ModelCase& c = info.param;
        std::string name = "rate" + std::to_string(c.rate) + "_ppm" +
                           (c.ppm < 0 ? "minus" + std::to_string(-c.ppm) : std::to_string(c.ppm));
        if (c.firstRight)
            name += "_firstright";
        if (c.stop)
            name += "_stop";
        if (c.frames != Endless)
            name += "_frames" + std::to_string(c.frames);
        return name;
    });

} // namespace
} // namespace pcsim

namespace {

// A jump of n words lands where n steps do, for every rate and clock offset, with no drift
// over many jumps.
TEST(WordClockJump, EqualsTheSteps) {
    for (int rate : {32000, 44100, 48000, 7}) {
        for (int ppm : {0, 1, -1, 150, -80, 100000, -100000}) {
            pcsim::WordClock stepped(rate, ppm), jumped(rate, ppm);
            for (uint64_t n : {1u, 2u, 1023u, 1024u, 5000u, 1023u, 1u, 65536u}) {
                for (uint64_t i = 0; i < n; ++i)
                    stepped.step();
                jumped.advance(n);
                ASSERT_EQ(jumped.time(), stepped.time()) << rate << " " << ppm << " " << n;
                ASSERT_EQ(jumped.index(), stepped.index());
            }
            // And both agree with the closed form.
            EXPECT_EQ(jumped.wordsBefore(jumped.time() + 1), jumped.index());
            EXPECT_EQ(jumped.wordsBefore(jumped.time()), jumped.index() - 1);
        }
    }
}

} // namespace

namespace pcsim {
namespace {

// Words due at once (after an idle) arrive in runs; the card must end exactly where word-
// by-word arrival ends: the same FIFO, edges, drops and next events, through full FIFOs,
// block ends, refills and the stream's end.
TEST(ReceiverRuns, ManyWordsAtOnceLeaveWhatOneByOneLeaves) {
    struct Case {
        int rate, ppm;
        bool firstRight;
        uint64_t frames;
        Time jump; // how far each advance reaches
    };
    const Case cases[] = {{44100, 0, false, Endless, 200 * Microsecond},
                          {48000, -80, true, Endless, 30 * Millisecond},
                          {44100, 150, false, 20000, 90 * Millisecond},
                          {32000, 0, true, Endless, 300 * Millisecond}};
    int allEdges = 0;
    for (const Case& c : cases) {
        IrqLine lineA, lineB;
        int edgesA = 0, edgesB = 0;
        lineA.connect([&](bool level) { edgesA += level; });
        lineB.connect([&](bool level) { edgesB += level; });
        ReceiverCard a(std::make_unique<CountingSource>(c.rate, c.frames), c.ppm, c.firstRight, {},
                       CardBase, lineA);
        ReceiverCard b(std::make_unique<CountingSource>(c.rate, c.frames), c.ppm, c.firstRight, {},
                       CardBase, lineB);
        Time now = 0;
        for (int step = 0; step < 40; ++step) {
            now += c.jump;
            // a: word by word, at each arrival as the machine would serve it one at a time
            for (Time t = now - c.jump; t <= now; t += 5 * Microsecond)
                a.advanceTo(t);
            a.advanceTo(now);
            b.advanceTo(now);
            ASSERT_EQ(a.dump(), b.dump()) << c.rate << " step " << step;
            ASSERT_EQ(edgesA, edgesB);
            ASSERT_EQ(a.nextEvent(), b.nextEvent());
            ASSERT_EQ(a.due(), b.due());
            // Drain a little, sometimes all, so both blocks and full FIFOs happen.
            const size_t take = step % 3 == 0 ? a.waiting() : a.waiting() / 3;
            for (size_t i = 0; i < take; ++i) {
                ASSERT_EQ(a.read(Status, Width::Word), b.read(Status, Width::Word));
                ASSERT_EQ(a.read(Data, Width::Word), b.read(Data, Width::Word));
            }
        }
        allEdges += edgesA;
    }
    EXPECT_GT(allEdges, 100); // blocks did end on the way
}

} // namespace
} // namespace pcsim
