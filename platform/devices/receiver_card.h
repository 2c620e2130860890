// The S/PDIF receiver ISA card: a word FIFO fed by a signal source, three read-only ports and
// an interrupt edge for each 1024 words that arrived in the FIFO.
//
// The edge rule: a block counter counts the words taken into the FIFO since it was last
// empty, and the card raises IRQ 10 each time it completes 1024 of them. Reads do not move
// the edge, so a handler that reads a block of 1024 words per edge always finds them
// waiting, however late it runs: a word arriving while it reads cannot bring the count back
// to 1024 and raise a second edge for the same words. A FIFO that runs empty (a drain, an
// arming) starts a new block. Words dropped into a full FIFO are not counted.
#pragma once

#include "signal_source.h"
#include "word_fifo_device.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

// Arrival times of a stream of words at a rational rate: word k (k = 1, 2, ...) arrives at the
// first nanosecond at or after k / wordRate seconds, so exactly floor(t * wordRate) words have
// arrived by time t. Stepping costs an addition and a compare; nothing drifts.
class WordClock {
  public:
    // wordRate = 2 * frameRate * (1e6 + ppm) / 1e6 words per second.
    WordClock(int frameRate, int ppm);

    // Millionths of a word per second.
    int64_t microWordRate() const { return denominator_; }
    // From the word whose arrival time() is on, words arrive at a new rate (millionths of a
    // word per second), or from time t on (t >= the last word's arrival) at the rate they have.
    void retime(int64_t microWordRate);
    void restartAt(Time t);

    Time time() const { return time_; }
    // The word whose arrival time() is.
    uint64_t index() const { return index_; }
    // How many words arrive before time t (t >= 0).
    uint64_t wordsBefore(Time t) const;
    void step() {
        time_ += wholeStep_;
        excess_ -= fractionStep_;
        if (excess_ < 0) {
            excess_ += denominator_;
            ++time_;
        }
        ++index_;
    }
    // As `n` steps, at the cost of one (n below 2^20).
    void advance(uint64_t n) {
        time_ += static_cast<Time>(n) * wholeStep_;
        excess_ -= static_cast<int64_t>(n) * fractionStep_;
        if (excess_ < 0) {
            const int64_t carry = (-excess_ + denominator_ - 1) / denominator_;
            excess_ += carry * denominator_;
            time_ += carry;
        }
        index_ += n;
    }

  private:
    // Word originIndex_ arrived at originTime_; word originIndex_ + j arrives j * 1e15 /
    // denominator_ ns later, rounded up: (time_ - originTime_) * denominator_ - (index_ -
    // originIndex_) * 1e15 == excess_, 0 <= excess_ < denominator_.
    Time originTime_ = 0;
    uint64_t originIndex_ = 0;
    int64_t denominator_; // 2 * frameRate * (1e6 + ppm)
    int64_t wholeStep_;   // 1e15 / denominator_
    int64_t fractionStep_;
    int64_t excess_ = 0;
    Time time_ = 0;
    uint64_t index_ = 0;
};

class ReceiverCard final : public WordFifoDevice {
  public:
    // Ports, by offset from the card's base (0x300 on the usual card).
    enum Register : uint16_t { Data = 0, Status = 2, Arming = 4 };
    static constexpr uint16_t Ports = 6;
    static constexpr size_t IrqLevel = 1024;
    // The least number of frames asked of the source in one read().
    static constexpr size_t ChunkFrames = 4096;

    // Status port bits.
    enum StatusBit : uint16_t {
        WordWaiting = 0x01, // at least one word in the FIFO
        FrameStart = 0x80,  // the word at the head of the FIFO is the first of a stereo frame
    };

    // Reads: Data takes the FIFO's head word (a byte read its low byte); an empty FIFO reads 0
    // and loses nothing. Status gives StatusBit values. Arming reads 0 and empties the FIFO.
    // Other ports answer the bus default; the card decodes no writes. The card answers at
    // `base` and interrupts on `irq`.
    //
    // `source` may be null: no stream at all. `firstRight`: the stream starts with a frame's
    // second word. `stopSeconds`: no word arrives at or after that virtual time. Throws
    // std::invalid_argument for a source rate <= 0 or ppm outside +-100000.
    //
    // `followSource`, for a live source: the card's word clock is the device's. The card takes
    // what the device delivered every PollInterval, starts StartDelay after the first frames
    // came (so that a few periods of the device are in hand; of frames that came before its
    // first poll, the latest StartCushion), runs at the rate the source measures the device
    // delivering at, and holds the words in hand at what they were at the start by
    // correcting it; `ppm` is not used. When the device is late all the same, the
    // words wait and go on at their rate when its data comes (lateTime()). Without it the words
    // arrive at the nominal rate (and ppm) whatever the source, and a live source's read() waits
    // for them.
    ReceiverCard(std::unique_ptr<SignalSource> source, int ppm, bool firstRight,
                 std::optional<double> stopSeconds, uint16_t base, IrqLine& irq,
                 bool followSource = false);

    static constexpr Time PollInterval = 5 * Millisecond;
    static constexpr Time StartDelay = 20 * Millisecond;
    // The most of what a live device gave before the start that the card starts with.
    static constexpr Time StartCushion = 40 * Millisecond;

    const char* name() const override { return "receiver card"; }
    uint16_t read(uint16_t port, Width width) override;
    void write(uint16_t port, uint16_t value, Width width) override;
    void advanceTo(Time now) override {
        if (poll_.due(now))
            poll(now);
        if (arrival_.due(now)) {
            arrive();
            if (arrival_.due(now)) // after an idle: many words at once
                arriveUpTo(now);
        }
    }
    std::string dump() const override;

    uint64_t overflowCount() const { return overflow_; }
    // Every word the cable delivered, dropped ones included.
    uint64_t wordsArrived() const { return arrivalClock_.index() - 1; }
    bool streamEnded() const { return arrival_.when() == Never && poll_.when() == Never; }
    // When the first word arrived (Never before).
    Time firstWordTime() const { return firstWord_; }
    // Frames a second the words arrive at; with followSource, the rate the device delivers at
    // as measured so far (the rate's steady part, without the correction of the moment).
    double frameRate() const {
        return follow_ ? measuredRate_ : static_cast<double>(arrivalClock_.microWordRate()) / 2e6;
    }
    // Words the source lost before the card could take them (a capture device's overruns).
    uint64_t sourceLostWords() const { return source_ ? 2 * source_->lostFrames() : 0; }
    // Why they were lost.
    std::string sourceLossCause() const { return source_ ? source_->lossCause() : std::string(); }
    // How long the words waited for a live device that delivered late (with followSource).
    Time lateTime() const { return lateTime_; }
    // Why the source ended early, or empty.
    std::string sourceFailure() const { return source_ ? source_->failure() : std::string(); }
    // Ends a live source (no word arrives from it after); a note for the end, or empty.
    std::string closeSource();

    // Where the one note about writes goes (standard error by default).
    void setNoteSink(std::function<void(const std::string&)> sink) { note_ = std::move(sink); }

  private:
    // A FIFO entry's flag: the word begins a frame.
    static constexpr uint32_t EntryFrameStart = EntryFlag;

    void arrive();
    // Many words at once, after an idle: out of line, for the one-word path stays light.
    [[gnu::noinline]] void arriveUpTo(Time now);
    // A live source followed: take what it delivered, start or retime the word clock.
    void poll(Time now);
    size_t skipToStart(size_t ready);
    void startClock(Time t);
    void followRate(Time now);
    void retimeFrom(Time t, int64_t microWordRate);
    // Emptied: the words of the unfinished block are gone.
    void emptied() override {
        if (blockLeft_ != IrqLevel)
            startBlock();
    }
    void flush();
    void refill();
    // The edge comes with the arrival of the word that completes the block; never when the
    // stream ends before. While the FIFO is full it comes later (dropped words do not count).
    void updateIrqEvent() { edge_.arm(irqClock_.index() <= lastWord_ ? irqClock_.time() : Never); }
    void startBlock(); // a new block from the next word on
    void updateArrival() {
        arrival_.arm(arrivalClock_.index() <= lastWord_ ? arrivalClock_.time() : Never);
    }

    uint16_t base_;
    IrqLine& irq_;
    std::unique_ptr<SignalSource> source_;
    std::function<void(const std::string&)> note_;
    bool writeNoted_ = false;

    // The cable: source words not yet arrived are buffered_[pos_, end_); the one at pos_ is
    // word arrivalClock_.index(); an even position is a frame's first word.
    std::vector<int16_t> buffered_;
    size_t pos_ = 0;
    size_t end_ = 0;
    size_t refillAt_ = 0; // refill once pos_ passes it
    bool sourceEnded_ = false;
    WordClock arrivalClock_;      // the next word to arrive
    WordClock irqClock_;          // the word that completes the block, if every word is taken
    size_t blockLeft_ = IrqLevel; // words still to take into the FIFO for the next edge
    uint64_t stopWords_;          // words that arrive before the stop time
    uint64_t lastWord_;           // the last word that will arrive: the stop or the source's end
    Timer arrival_{*this, Timer::Work}; // the next word lands in the FIFO
    Timer edge_{*this, Timer::Event};   // the word that completes the block raises the IRQ
    uint64_t overflow_ = 0;
    Time stopTime_ = Never;
    Time firstWord_ = Never;

    // Following a live source: words in hand not yet arrived plus what the source holds, in
    // seconds of the nominal rate, is the cushion; its level, filtered, against the level
    // it settled at after the start steers the rate (a proportional and an integral part).
    bool follow_ = false;
    bool firstRight_ = false;
    bool clockStarted_ = false;
    Timer poll_{*this, Timer::Event}; // the live source is read
    Time lastControl_ = 0;
    Time settled_ = Never; // the cushion's level is taken as its target from then on
    int nominalRate_ = 0;
    double cushion_ = 0;
    double target_ = 0;
    double integral_ = 0;
    double measuredRate_ = 0;
    Time lateTime_ = 0;
};

} // namespace pcsim
