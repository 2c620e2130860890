// The board: devices made at their bases and installed from a table. A second receiver card
// at another base is one more line, and each card answers only at its own ports.
#include "platform/devices/parallel_port.h"
#include "platform/devices/receiver_card.h"
#include "platform/machine/board.h"
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pcsim;

namespace {

// Every frame is (left, right).
class Steady : public SignalSource {
  public:
    Steady(int16_t left, int16_t right) : left_(left), right_(right) {}
    int rate() const override { return 44100; }
    // Fills the whole request and reports it as delivered, so this source never runs short.
    // Samples are interleaved: frame i takes out[2 * i] for left and out[2 * i + 1] for right, so
    // out must hold twice as many samples as frames.
    size_t read(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) {
            out[2 * i] = left_;
            out[2 * i + 1] = right_;
        }
        return frames;
    }

  private:
    int16_t left_, right_;
};

MachineSettings FastSettings() {
    MachineSettings settings;
    settings.speed = Speed::Fast;
    settings.startTicks = 0;
    return settings;
}

// The base given here reaches only the card. The port range in the board table is written
// separately, so a caller has to keep the two in step, as with base 0x300 and ports 0x300 to
// 0x305.
std::unique_ptr<ReceiverCard> CardAt(Machine& m, uint16_t base, unsigned irq, int16_t left,
                                     int16_t right) {
    return std::make_unique<ReceiverCard>(std::make_unique<Steady>(left, right), 0, false,
                                          std::nullopt, base, m.irq(irq));
}

TEST(MachineBoard, ASecondCardAtAnotherBaseAnswersAtItsOwnPorts) {
    Machine m(FastSettings());
    auto first = CardAt(m, 0x300, 10, 0x1111, 0x2222);
    auto second = CardAt(m, 0x310, 11, 0x3333, 0x4444);
    // Taken before the pointer is moved into the board, because the test still needs waiting()
    // afterwards. Moving a unique_ptr leaves the card itself where it is.
    ReceiverCard& secondCard = *second;
    std::vector<BoardDevice> board;
    board.push_back({std::move(first), {{0x300, 0x305}}, BoardDevice::Reads::Inline});
    board.push_back({std::move(second), {{0x310, 0x315}}});
    InstallBoard(m, std::move(board));
    m.spend(Millisecond); // about 44 frames reach each card

    for (const uint16_t base : {0x300, 0x310}) {
        SCOPED_TRACE(testing::Message() << std::hex << base);
        const uint16_t left = base == 0x300 ? 0x1111 : 0x3333;
        const uint16_t right = base == 0x300 ? 0x2222 : 0x4444;
        // The order of the four reads matters: FrameStart shows only while the left word is next,
        // and taking that word through Data clears it for the right one.
        EXPECT_EQ(m.in(base + ReceiverCard::Status, Width::Byte),
                  ReceiverCard::WordWaiting | ReceiverCard::FrameStart);
        EXPECT_EQ(m.in(base + ReceiverCard::Data, Width::Word), left);
        EXPECT_EQ(m.in(base + ReceiverCard::Status, Width::Byte), ReceiverCard::WordWaiting);
        EXPECT_EQ(m.in(base + ReceiverCard::Data, Width::Word), right);
    }
    // Arming the second card empties its FIFO only.
    const size_t before = secondCard.waiting();
    // With an empty FIFO the zero expected after arming would prove nothing.
    ASSERT_GT(before, 0u);
    EXPECT_EQ(m.in(0x314, Width::Byte), 0);
    EXPECT_EQ(secondCard.waiting(), 0u);
    // The first card gave up just two words above, so it must still have some. The mask drops
    // FrameStart from the comparison.
    EXPECT_EQ(m.in(0x302, Width::Byte) & ReceiverCard::WordWaiting, ReceiverCard::WordWaiting);
    // Between the two cards nothing answers.
    EXPECT_EQ(m.in(0x308, Width::Byte), 0xFF);
}

TEST(MachineBoard, InlineReadsOnlyForOneFifoDevice) {
    struct Case {
        const char* what;
        bool secondCard; // else a parallel port asks for inline reads
    };
    for (const Case& c : {Case{"a second card", true}, Case{"a parallel port", false}}) {
        SCOPED_TRACE(c.what);
        Machine m(FastSettings());
        std::vector<BoardDevice> board;
        board.push_back({CardAt(m, 0x300, 10, 1, 2), {{0x300, 0x305}}, BoardDevice::Reads::Inline});
        if (c.secondCard)
            board.push_back(
                {CardAt(m, 0x310, 11, 3, 4), {{0x310, 0x315}}, BoardDevice::Reads::Inline});
        else
            board.push_back(
                {std::make_unique<ParallelPort>(0x378, ParallelPort::Mode::Bidirectional, nullptr),
                 {{0x378, 0x37A}},
                 BoardDevice::Reads::Inline});
        // The first card already asks for inline reads, so a second device asking too must be
        // refused, whatever its kind.
        EXPECT_THROW(InstallBoard(m, std::move(board)), std::invalid_argument);
    }
}

} // namespace
