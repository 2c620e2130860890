/*
 * Runs the capture interrupt routines on a simulated machine whose receiver card hands out
 * scripted words, and checks where each word lands and what the shared capture state says
 * afterwards. A test puts a routine on the vector, directly or through ArmReceiver and the
 * alignment, queues words on the card, raises IRQ 10 and then reads the banks, the ring and the
 * globals. Those globals outlive a test, so the fixture resets them before each one and puts the
 * vector and mask back after it. Time is virtual, and a queued word can be read only once the
 * machine's clock has reached its time.
 */
#include "capture/receiver.h"
#include "platform/tests/session_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

using namespace pcsim;
using toolkit_test::MakeSession;

namespace {

// A receiver card that hands out exactly the words a test scripts, each from its own time on,
// with the frame-start flag the test gives it. It never raises IRQ 10 by itself.
class ScriptedCard : public Device {
  public:
    // `at` is the earliest time the word counts as waiting, and `first` becomes bit 0x80 of the
    // status port while the word is at the head.
    struct Word {
        Time at;
        uint16_t value;
        bool first;
    };
    explicit ScriptedCard(Machine& m) : m_(m) {}
    const char* name() const override { return "scripted card"; }
    // Only the head of the queue is looked at, so words come out strictly in the order they were
    // added. Reading the status leaves the head where it is; reading the data port consumes it.
    uint16_t read(uint16_t port, Width) override {
        bool waiting = head_ < words_.size() && words_[head_].at <= m_.now();
        switch (port) {
        case 0x300:
            if (!waiting)
                return 0;
            // Counted only when a word was really handed out: a read of the empty card returns 0
            // and leaves both the count and the queue alone.
            ++reads_;
            return words_[head_++].value;
        case 0x302:
            // The frame bit is reported only together with the waiting bit, which also keeps
            // `words_[head_]` from being read past the end of the queue.
            return static_cast<uint16_t>((waiting ? 0x01 : 0) |
                                         (waiting && words_[head_].first ? 0x80 : 0));
        default:
            return 0;
        }
    }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time) override {}

    // `count` words, one every `spacing` from now on (all at once for 0), numbered from
    // `firstValue`; the frame starts fall on every other word, beginning with the first when
    // `startsFrame`.
    void add(size_t count, uint16_t firstValue, bool startsFrame, Time spacing = 0) {
        // The first word is due one spacing from now, not at once: with 30 microseconds the words
        // come at 30, 60, 90 and so on. With 0 they are all waiting already.
        Time t = m_.now() + spacing;
        for (size_t i = 0; i < count; ++i)
            words_.push_back({t + static_cast<Time>(i) * spacing,
                              static_cast<uint16_t>(firstValue + i),
                              ((i % 2) == 0) == startsFrame});
    }
    // Includes words whose time has not come yet, so a loop that reads until this is 0 should
    // first let the time pass.
    size_t left() const { return words_.size() - head_; }
    size_t reads() const { return reads_; }

  private:
    Machine& m_;
    std::vector<Word> words_;
    size_t head_ = 0;
    size_t reads_ = 0;
};

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = MakeSession();
        m = &session->machine();
        card = std::make_unique<ScriptedCard>(*m);
        // Covers the data, status and arm ports, each a word wide.
        m->attach(*card, 0x300, 0x305);
        ResetCaptureLibrary();
        // A filler other than 0 lets a test tell a stored 0 from a place that was not written.
        for (auto& bank : CaptureBank)
            std::fill(std::begin(bank), std::end(bank), 0xEEEE);
    }
    void TearDown() override {
        dos::SetIntVec(ReceiverVector, m->startVectors()[ReceiverVector]);
        dos::PortOutByte(0xA1, dos::PortInByte(0xA1) | 0x04);
    }
    // Raises IRQ 10 and lets the handler run.
    void interrupt() {
        m->irq(10).pulse();
        // The value read does not matter; the port access gives the machine the point at which it
        // delivers the pending interrupt.
        dos::PortInByte(0x80);
    }
    // Goes round ArmReceiver and the alignment, so the routine under test gets the very next
    // interrupt. The vector is set before bit 2 of the slave mask is cleared, so no interrupt can
    // reach the previous handler.
    void install(dos::InterruptHandler h) {
        dos::SetIntVec(ReceiverVector, h);
        dos::PortOutByte(0xA1, dos::PortInByte(0xA1) & ~0x04);
    }
    std::unique_ptr<Session> session;
    Machine* m = nullptr;
    std::unique_ptr<ScriptedCard> card;
};

// Starts two places before the end of bank 0: words 100 and 101 fill 15358 and 15359, the flip
// follows, and 102 opens bank 1, leaving WriteIndex at 1.
TEST_F(CaptureTest, BankFlipStoresUpTo15359ThenFlips) {
    install(&BankFlipCapture);
    WriteIndex = 15358;
    card->add(3, 100, true);
    interrupt();
    EXPECT_EQ(CaptureBank[0][15358], 100);
    EXPECT_EQ(CaptureBank[0][15359], 101);
    EXPECT_EQ(CaptureBank[1][0], 102);
    EXPECT_EQ(CurrentBank, 1);
    EXPECT_EQ(WriteIndex, 1);
    EXPECT_EQ(BanksCompleted, 1u);
    EXPECT_EQ(card->left(), 0u) << "takes all waiting words";
    EXPECT_EQ(m->slavePic().isr(), 0) << "end of interrupt sent";
    EXPECT_EQ(m->masterPic().isr(), 0);
}

// The routine reads the data port before it asks whether a word waits, so an interrupt on an empty
// card still stores one word.
TEST_F(CaptureTest, BankFlipReadsOneWordEvenWhenNoneWaits) {
    install(&BankFlipCapture);
    interrupt();
    EXPECT_EQ(WriteIndex, 1);
    EXPECT_EQ(CaptureBank[0][0], 0) << "the empty card's data port reads 0";
}

// Each case queues 1500 words and must leave 476. The end index is the start plus 1024, modulo the
// ring: 7500 + 1024 - 8192 = 332. Where a half is completed, RingHalf starts at the opposite
// value, so that the change shows.
TEST_F(CaptureTest, BurstRingTakesExactly1024AndMarksHalves) {
    struct Case {
        uint16_t start;
        uint8_t ringHalfBefore, ringHalf;
        uint16_t endIndex;
    } cases[] = {
        {0, 1, 1, 1024},                     // no half completed: RingHalf stays
        {3072, 0, 1, 4096},                  // the word at 4095 completes the first half
        {3500, 0, 1, 4524}, {7168, 1, 0, 0}, // the word at 8191 completes the second half and wraps
        {7500, 1, 0, 332},
    };
    std::vector<uint16_t> ring(RingWords, 0);
    RingBuffer = ring.data();
    install(&BurstRingCapture);
    uint16_t value = 0;
    for (const Case& c : cases) {
        WriteIndex = c.start;
        RingHalf = c.ringHalfBefore;
        card->add(1500, value, true);
        interrupt();
        EXPECT_EQ(WriteIndex, c.endIndex) << c.start;
        EXPECT_EQ(RingHalf, c.ringHalf) << c.start;
        EXPECT_EQ(card->left(), 476u) << "exactly 1024 words";
        EXPECT_EQ(ring[c.start], value);
        EXPECT_EQ(ring[(c.start + 1023) % RingWords], static_cast<uint16_t>(value + 1023));
        // Empties the card, so that the next case's burst begins with its own first word, whose
        // value is 1500 further on.
        while (card->left())
            dos::PortInWord(0x300);
        value = static_cast<uint16_t>(value + 1500);
    }
    // The ring is a local vector, so the global pointer must not outlive it.
    RingBuffer = nullptr;
}

// The drain takes the waiting words; then eleven are counted as they arrive, and the
// capture's first stored word is the twelfth or, when the eleventh was a frame's first, the
// thirteenth.
TEST_F(CaptureTest, AlignmentStartsTheCaptureOnAFrame) {
    // When the eleventh word is a frame's first, the odd values start frames, 12 is a second word
    // and the capture has to begin at 13. Otherwise the even values start frames and it begins at
    // 12.
    for (bool eleventhIsFirst : {false, true}) {
        SetUp();
        ArmReceiver();
        card->add(7, 900, true);                             // waiting at the interrupt: drained
        card->add(40, 1, eleventhIsFirst, 30 * Microsecond); // word k has value k
        interrupt();
        EXPECT_EQ(dos::GetIntVec(ReceiverVector), &BankFlipCapture);
        // The last of the 40 words is due 1.2 ms after they were queued, so by now all that the
        // alignment left over are waiting.
        m->spend(2 * Millisecond);
        interrupt();
        uint16_t expectedFirst = eleventhIsFirst ? 13 : 12;
        EXPECT_EQ(CaptureBank[0][0], expectedFirst) << eleventhIsFirst;
        EXPECT_EQ(CaptureBank[0][1], expectedFirst + 1);
        DisarmReceiver();
        TearDown();
    }
}

TEST_F(CaptureTest, AlignmentSelectsTheRoutineOfTheProgram) {
    struct Case {
        CaptureProgram style;
        uint8_t realtime;
        dos::InterruptHandler routine;
    } cases[] = {
        {PlainRecorder, 0, &BankFlipCapture},
        {PlainRecorder, 1, &BurstRingCapture},
        {AmplifyingRecorder, 0, &AmplifyingBankFlipCapture},
        {AmplifyingRecorder, 1, &AmplifyingBurstRingCapture},
        {LiveRecorder, 1, &DualBurstCapture},
        {WindowsRecorder, 0, &CountingBankFlipCapture},
    };
    for (const Case& c : cases) {
        CaptureStyle = c.style;
        RealtimeMode = c.realtime;
        ReceiverArmed = 0;
        ArmReceiver();
        EXPECT_EQ(dos::GetIntVec(ReceiverVector), &AlignmentRoutine);
        // Enough for the eleven counted words and the one or two after them, spread over time
        // because the alignment counts words as they arrive.
        card->add(30, 1, true, 20 * Microsecond);
        interrupt();
        EXPECT_EQ(dos::GetIntVec(ReceiverVector), c.routine) << int(c.style) << int(c.realtime);
        DisarmReceiver();
        EXPECT_EQ(dos::GetIntVec(ReceiverVector), m->startVectors()[ReceiverVector]);
        // The 30 words take 600 microseconds to come due; after a millisecond the loop below finds
        // each of them waiting.
        m->spend(Millisecond);
        while (card->left())
            dos::PortInWord(0x300);
    }
}

// Five words are fewer than the eleven the alignment counts, so its polling runs out inside the
// interrupt. It must still send the end of interrupt, besides masking the line and restoring the
// vector.
TEST_F(CaptureTest, AlignmentGivesUpWhenTheStreamStops) {
    ArmReceiver();
    card->add(5, 1, true, 20 * Microsecond); // the stream stops after five words
    interrupt();
    EXPECT_EQ(dos::GetIntVec(ReceiverVector), m->startVectors()[ReceiverVector]);
    EXPECT_EQ(m->slavePic().imr() & 0x04, 0x04) << "IRQ 10 masked again";
    EXPECT_EQ(m->slavePic().isr(), 0);
    EXPECT_TRUE(ReceiverSignalLost());
    DisarmReceiver();
}

TEST_F(CaptureTest, SignalLostAfterTwoSecondsWithoutCapture) {
    ArmReceiver();
    card->add(30, 1, true, 20 * Microsecond);
    interrupt();
    EXPECT_FALSE(ReceiverSignalLost());
    m->spend(Second);
    EXPECT_FALSE(ReceiverSignalLost());
    // Brings the total to 2.1 s since the last interrupt, clearly past the two-second limit, where
    // the check before it stood at about 1 s.
    m->spend(Second + 100 * Millisecond);
    EXPECT_TRUE(ReceiverSignalLost());
    DisarmReceiver();
}

TEST_F(CaptureTest, SelfAligningKeepsFramesOnEvenPositions) {
    CaptureStyle = RawWriter;
    // The stream starts mid-frame: value 1 is a second word, 2 a first, 3 a second, ...
    card->add(9, 1, false);
    ArmReceiver();
    interrupt();
    // Word 1 at position 0 is overwritten by word 2 (the head was a first word).
    std::vector<uint16_t> stored(CaptureBank[0], CaptureBank[0] + WriteIndex);
    // Nine words came in but WriteIndex is 8, because one place was used twice. From then on each
    // frame's first word, here the even values, sits at an even position.
    EXPECT_EQ(stored, (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    DisarmReceiver();
}

TEST_F(CaptureTest, SelfAligningFillsAndFlipsLikeTheBankFlip) {
    install(&SelfAligningBankFlipCapture);
    WriteIndex = 15358;
    // Word 10 is a frame's first and goes to the even position 15358, so no realignment disturbs
    // the fill and the flip.
    card->add(3, 10, true);
    interrupt();
    EXPECT_EQ(CaptureBank[0][15358], 10);
    EXPECT_EQ(CaptureBank[0][15359], 11);
    EXPECT_EQ(CaptureBank[1][0], 12);
    EXPECT_EQ(CurrentBank, 1);
}

// Compares the exact port accesses of an arming. The mask goes from FF to FB, which clears bit 2
// alone, and only then are the arm and status ports read.
TEST_F(CaptureTest, RawWriterUnmasksBeforeReadingThePorts) {
    std::FILE* trace = std::tmpfile();
    m->setTrace(trace);
    CaptureStyle = RawWriter;
    ArmReceiver();
    m->setTrace(nullptr);
    std::rewind(trace);
    std::string text;
    char line[128];
    // Drops each line's first column, up to the first space, since the expected text holds only
    // the accesses.
    while (std::fgets(line, sizeof line, trace))
        text += std::string(line).substr(std::string(line).find(' ') + 1);
    std::fclose(trace);
    EXPECT_EQ(text, "inb 00A1 FF\noutb 00A1 FB\ninw 0304 0000\ninw 0302 0000\n");
    EXPECT_EQ(dos::GetIntVec(ReceiverVector), &SelfAligningBankFlipCapture);
    DisarmReceiver();
}

// Results are limited to 32767 either way, so even -32768 times 1.0 clips. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3. The limit is tested on the unrounded product:
// 32767.49999999999 sets ClipFlag although it would round to 32767.
TEST_F(CaptureTest, AmplifiedWordsClipAndRound) {
    struct Case {
        double factor;
        int16_t in;
        int16_t out;
        bool clips;
    } cases[] = {
        {2.0, 16384, 32767, true},
        {2.0, 16383, 32766, false},
        {2.0, -16384, -32767, true},
        {1.0, -32768, -32767, true},
        {1.0, 32767, 32767, false},
        {1.0, -32767, -32767, false},
        {0.5, 5, 3, false},
        {0.5, -5, -3, false},
        {1.5, 3, 5, false},
        {0.25, 2, 1, false},
        {0.0, -7, 0, false},
        {0.5, 1, 1, false},
        {0.5, -1, -1, false},
        {1e300, -1, -32767, true},
        // The largest double below one half: adding 0.5 and truncating would give 1.
        {0.49999999999999994, 1, 0, false},
        {0.49999999999999994, -1, 0, false},
        {32767.49999999999, 1, 32767, true},
    };
    for (const Case& c : cases) {
        Amplification = c.factor;
        ClipFlag = 0;
        EXPECT_EQ(static_cast<int16_t>(AmplifyWord(static_cast<uint16_t>(c.in))), c.out)
            << c.factor << " x " << c.in;
        EXPECT_EQ(ClipFlag, c.clips ? 1 : 0) << c.factor << " x " << c.in;
    }
}

// The rule written out plainly in long double: the product, the limits, then halves away
// from zero. The factors are exact in a few bits, so both products are exact.
TEST_F(CaptureTest, AmplifiedWordsFollowTheRuleForEveryWord) {
    const double factors[] = {1.0, 0.5, 2.0, 2.5, 3.0, 4.0, 10.0, 0.0, -1.0, -0.5, -2.5, 0.75, 1.5};
    for (double factor : factors) {
        Amplification = factor;
        // The counter is wider than the word, since a 16-bit one would wrap to 0 and the loop
        // would not end.
        for (uint32_t w = 0; w < 65536; ++w) {
            long double p = static_cast<long double>(static_cast<int16_t>(w)) * factor;
            const bool clips = p > 32767 || p < -32767;
            p = std::clamp(p, -32767.0L, 32767.0L);
            // Splits off the whole part and compares the fraction with one half, rather than
            // adding 0.5, which can itself round up.
            const long double below = std::floor(std::fabs(p));
            const long double magnitude = std::fabs(p) - below >= 0.5L ? below + 1 : below;
            const auto expected = static_cast<int16_t>(p < 0 ? -magnitude : magnitude);
            ClipFlag = 0;
            const auto got = static_cast<int16_t>(AmplifyWord(static_cast<uint16_t>(w)));
            if (got != expected || ClipFlag != (clips ? 1 : 0)) {
                ADD_FAILURE() << factor << " x " << static_cast<int16_t>(w) << ": " << got
                              << (ClipFlag ? " clipped" : "") << ", expected " << expected
                              << (clips ? " clipped" : "");
                // One wrong word is reported per factor; without this a broken rule could print
                // thousands of failures.
                break;
            }
        }
    }
}

TEST_F(CaptureTest, AmplifyingRoutinesStoreScaledWords) {
    Amplification = 2.0;
    install(&AmplifyingBankFlipCapture);
    card->add(1, 16384, true);
    interrupt();
    EXPECT_EQ(static_cast<int16_t>(CaptureBank[0][0]), 32767);
    EXPECT_EQ(ClipFlag, 1);
    std::vector<uint16_t> ring(RingWords, 0);
    RingBuffer = ring.data();
    install(&AmplifyingBurstRingCapture);
    // The bank flip above left the shared index at 1, and the burst is to begin at the ring's
    // start.
    WriteIndex = 0;
    card->add(1024, 100, true);
    interrupt();
    EXPECT_EQ(ring[0], 200);
    EXPECT_EQ(ring[1023], 2 * 1123);
    RingBuffer = nullptr;
}

// Sixteen bursts are 16384 words: twice round the ring, and once through each recording block.
// Burst 4 completes the ring's first half; burst 8 wraps the ring and fills block 1 with 0 to
// 8191. The second round overwrites the ring, so ring[0] ends as 8192, the same word that opens
// block 2.
TEST_F(CaptureTest, DualBurstFillsRingAndRecordingBlocks) {
    std::vector<uint16_t> ring(RingWords), block1(RecordBlockWords), block2(RecordBlockWords);
    RingBuffer = ring.data();
    RecordBlocks[0] = ring.data();
    RecordBlocks[1] = block1.data();
    RecordBlocks[2] = block2.data();
    RecordBlock = 1;
    FullBlock = 0;
    BlockIndex = 0;
    install(&DualBurstCapture);
    uint16_t value = 0;
    for (int burst = 1; burst <= 16; ++burst) {
        card->add(1024, value, true);
        interrupt();
        value = static_cast<uint16_t>(value + 1024);
        if (burst == 8) {
            EXPECT_EQ(FullBlock, 1);
            EXPECT_EQ(RecordBlock, 2);
            EXPECT_EQ(BlockIndex, 0);
            EXPECT_EQ(RingHalf, 0);
            EXPECT_EQ(WriteIndex, 0);
            EXPECT_EQ(block1[8191], 8191);
        }
        if (burst == 4) {
            EXPECT_EQ(RingHalf, 1);
        }
    }
    EXPECT_EQ(FullBlock, 2);
    EXPECT_EQ(RecordBlock, 1);
    EXPECT_EQ(block2[0], 8192);
    EXPECT_EQ(ring[0], 8192);
    // Each word is stored in two places but read from the card once, as a data port read consumes
    // it.
    EXPECT_EQ(card->reads(), 16u * 1024u);
    RingBuffer = nullptr;
}

TEST_F(CaptureTest, CountingCaptureCountsEachInterrupt) {
    std::vector<uint16_t> bank0(CountingBankWords), bank1(CountingBankWords);
    CountingBank[0] = bank0.data();
    CountingBank[1] = bank1.data();
    install(&CountingBankFlipCapture);
    card->add(1100, 0, true);
    interrupt();
    EXPECT_EQ(IrqWordCount, 1100);
    card->add(1024, 0, true);
    interrupt();
    EXPECT_EQ(IrqWordCount, 1024) << "the count starts again";
    // The last place of a counting bank, so the first of the two words completes bank 0 and the
    // second opens bank 1.
    WriteIndex = 31743;
    card->add(2, 7, true);
    interrupt();
    EXPECT_EQ(bank0[31743], 7);
    EXPECT_EQ(bank1[0], 8);
    EXPECT_EQ(CurrentBank, 1);
}

// Only its address matters: it marks the vector that was there before the arming.
void ForeignHandler() {}

TEST_F(CaptureTest, WindowsRecorderArmsOnceAndDisarmRestores) {
    CaptureStyle = WindowsRecorder;
    dos::SetIntVec(ReceiverVector, &ForeignHandler);
    ArmReceiver();
    EXPECT_EQ(ReceiverArmed, 1);
    EXPECT_EQ(SavedReceiverVector, &ForeignHandler);
    dos::SetIntVec(ReceiverVector, &BankFlipCapture); // as if the alignment had run
    // If this second arming saved the vector again, it would keep BankFlipCapture as the old one,
    // and DisarmReceiver would put the capture routine back instead of ForeignHandler.
    ArmReceiver();                                    // changes nothing
    EXPECT_EQ(SavedReceiverVector, &ForeignHandler);
    EXPECT_EQ(dos::GetIntVec(ReceiverVector), &BankFlipCapture);
    DisarmReceiver();
    EXPECT_EQ(ReceiverArmed, 0);
    EXPECT_EQ(dos::GetIntVec(ReceiverVector), &ForeignHandler);
    EXPECT_EQ(m->slavePic().imr() & 0x04, 0x04);
}

// With 5 banks completed and 1 written, four are outstanding and three of them lost; the written
// count becomes 4, and the newest bank, the fifth, is in buffer 0. With 7 and 6 only one is
// outstanding, so nothing is lost.
TEST_F(CaptureTest, LostBanksAreCountedAndTheNewestIsWrittenNext) {
    struct Case {
        uint32_t completed, written;
        uint32_t lost;
        uint8_t next;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 1, 1}, {5, 1, 3, 0}, {7, 6, 0, 0}};
    for (const Case& c : cases) {
        BanksCompleted = c.completed;
        // The banks alternate from buffer 0, so the parity of the written count names the buffer
        // due next.
        BankToWrite = static_cast<uint8_t>(c.written & 1);
        uint32_t written = c.written;
        EXPECT_EQ(SkipLostBanks(written), c.lost);
        if (c.lost) {
            EXPECT_EQ(written, c.completed - 1);
            EXPECT_EQ(BankToWrite, c.next);
        }
    }
}

// A run-time error during a recording still disarms the card (the exit procedure).
TEST(CaptureExit, RunTimeErrorWhileArmedDisarms) {
    auto session = MakeSession();
    Machine& m = session->machine();
    // The failing Rewrite ends the program inside the run, and nothing in it calls DisarmReceiver,
    // so the restored vector and mask checked below can come only from the exit path.
    int code = session->run([] {
        CaptureStyle = RawWriter;
        ArmReceiver();
        dos::File f;
        dos::Rewrite(f, "Q:TEST.RAW", 30720); // no drive Q
    });
    EXPECT_EQ(code, dos::DosPathNotFound);
    EXPECT_EQ(m.vector(ReceiverVector), m.startVectors()[ReceiverVector]);
    EXPECT_EQ(m.slavePic().imr() & 0x04, 0x04);
    EXPECT_TRUE(session->vectorReport().empty());
}

} // namespace
