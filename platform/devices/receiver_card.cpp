#include "receiver_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace pcsim {

namespace {

constexpr int64_t NanosecondsTimesMillion = 1'000'000'000'000'000; // 1e9 ns * 1e6 ppm base
constexpr uint16_t BusDefaultByte = 0xFF;
constexpr uint16_t BusDefaultWord = 0xFFFF;

// Following a live source: the cushion's filter and the loop that steers the rate (critically
// damped, time constant LoopSeconds), and the most the rate may move from the nominal one.
constexpr double FilterSeconds = 2;
constexpr double LoopSeconds = 30;
constexpr double Proportional = 2 / LoopSeconds;
constexpr double Integral = 1 / (LoopSeconds * LoopSeconds);
constexpr double MaxCorrection = 0.02;
constexpr Time SettleTime = 2 * Second;
constexpr double JumpSeconds = 0.02;

// The first nanosecond at or after `seconds`; Never when that is out of range.
Time StopTime(std::optional<double> seconds) {
    if (!seconds)
        return Never;
    if (!(*seconds > 0))
        return 0; // also NaN: nothing arrives
    const double ns = std::ceil(*seconds * 1e9);
    if (ns >= 9.0e18)
        return Never;
    return static_cast<Time>(ns);
}

// The source's frame rate, checked before a clock divides by it.
int CheckedRate(const SignalSource* source, int ppm) {
    if (ppm < -MaxPpm || ppm > MaxPpm)
        throw std::invalid_argument("receiver card: ppm outside -100000..100000");
    if (!source)
        return 1; // no stream: the clock is never used
    const int rate = source->rate();
    if (rate <= 0)
        throw std::invalid_argument("receiver card: source rate must be positive");
    return rate;
}

} // namespace

WordClock::WordClock(int frameRate, int ppm)
    : denominator_(2 * int64_t{frameRate} * (1'000'000 + int64_t{ppm})),
      wholeStep_(NanosecondsTimesMillion / denominator_),
      fractionStep_(NanosecondsTimesMillion % denominator_) {}

uint64_t WordClock::wordsBefore(Time t) const {
    // Word originIndex_ + j arrives before t exactly when j * 1e15 / denominator <= t - 1 -
    // originTime_; the words before originIndex_ (from word 1 on) all arrived before.
    if (t <= originTime_)
        return originIndex_ > 0 ? originIndex_ - 1 : 0;
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(t - 1 - originTime_) * denominator_;
    return originIndex_ + static_cast<uint64_t>(scaled / NanosecondsTimesMillion);
}

void WordClock::retime(int64_t microWordRate) {
    originTime_ = time_;
    originIndex_ = index_;
    excess_ = 0;
    denominator_ = microWordRate;
    wholeStep_ = NanosecondsTimesMillion / denominator_;
    fractionStep_ = NanosecondsTimesMillion % denominator_;
}

void WordClock::restartAt(Time t) {
    time_ = t;
    retime(denominator_);
}

ReceiverCard::ReceiverCard(std::unique_ptr<SignalSource> source, int ppm, bool firstRight,
                           std::optional<double> stopSeconds, uint16_t base, IrqLine& irq,
                           bool followSource)
    : WordFifoDevice(base + Data, base + Status, WordWaiting, FrameStart), base_(base), irq_(irq),
      source_(std::move(source)),
      note_([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }),
      arrivalClock_(CheckedRate(source_.get(), followSource ? 0 : ppm), followSource ? 0 : ppm),
      irqClock_(arrivalClock_), stopTime_(StopTime(stopSeconds)) {
    stopWords_ = stopTime_ == Never ? ~uint64_t{0} : arrivalClock_.wordsBefore(stopTime_);
    lastWord_ = stopWords_;
    setWorkSeenAtPorts();
    // Word 1 is the first to arrive; word IrqLevel completes the first block.
    arrivalClock_.step();
    startBlock();
    follow_ = followSource && source_ && source_->live();
    if (follow_) {
        // Nothing is known to arrive until the device has delivered.
        nominalRate_ = source_->rate();
        buffered_.resize(2 * static_cast<size_t>(nominalRate_) / 4); // a quarter second
        firstRight_ = firstRight;
        refillAt_ = ~size_t{0};
        lastWord_ = 0;
        poll_.arm(0);
    } else if (source_) {
        // Room for one chunk beyond the look-ahead that refill() keeps.
        buffered_.resize(2 * (ChunkFrames + IrqLevel));
        refill();
        if (firstRight && pos_ < end_) {
            ++pos_; // the stream begins mid-frame
            refill();
        }
    } else {
        sourceEnded_ = true;
        lastWord_ = 0;
    }
    if (!follow_ && lastWord_ > 0)
        firstWord_ = arrivalClock_.time();
    updateArrival();
    updateIrqEvent();
}

void ReceiverCard::poll(Time now) {
    poll_.arm(now + PollInterval);
    // Take what the device delivered, as room allows (the rest waits in the source).
    const size_t keepFrom = pos_ & ~size_t{1};
    std::copy(buffered_.begin() + static_cast<std::ptrdiff_t>(keepFrom),
              buffered_.begin() + static_cast<std::ptrdiff_t>(end_), buffered_.begin());
    end_ -= keepFrom;
    pos_ -= keepFrom;
    // The next word's time came while its data had not: the card waits for the device.
    const bool waiting = clockStarted_ && arrivalClock_.index() > lastWord_ &&
                         arrivalClock_.time() < now && lastWord_ < stopWords_;
    const bool ending = source_->ended(); // asked first: then nothing comes beyond `ready`
    size_t ready = source_->available();
    if (!clockStarted_)
        ready = skipToStart(ready);
    const size_t frames = std::min(ready, (buffered_.size() - end_) / 2);
    if (frames > 0)
        end_ += 2 * source_->read(buffered_.data() + end_, frames);
    if (ending && frames == ready) {
        sourceEnded_ = true;
        poll_.cancel();
    }
    if (!clockStarted_ && end_ > pos_) {
        if (firstRight_)
            ++pos_; // the stream begins mid-frame
        startClock(now + StartDelay);
    }
    if (waiting && end_ > pos_) {
        // The words go on from now at their rate, as a cable would bring them: late words
        // all at once could overflow the FIFO.
        lateTime_ += now - arrivalClock_.time();
        retimeFrom(now, arrivalClock_.microWordRate());
    }
    if (clockStarted_) {
        lastWord_ = std::min<uint64_t>(stopWords_, arrivalClock_.index() + (end_ - pos_) - 1);
        if (lastWord_ == stopWords_)
            poll_.cancel(); // every word up to the stop is in hand
        else if (!sourceEnded_)
            followRate(now);
    }
    updateArrival();
    updateIrqEvent();
}

// Before the first word: what the device gave while the host waited for it (its first data
// and its rate) went by before the program's time began, as on a cable that was in. The card
// starts from the latest StartCushion of it.
size_t ReceiverCard::skipToStart(size_t ready) {
    const auto keep = static_cast<size_t>(nominalRate_ * StartCushion / Second);
    size_t excess = ready > keep ? ready - keep : 0;
    while (excess > 0) {
        const size_t got =
            source_->read(buffered_.data() + end_, std::min(excess, (buffered_.size() - end_) / 2));
        if (got == 0)
            break;
        excess -= got;
        ready -= got;
    }
    return ready;
}

void ReceiverCard::retimeFrom(Time t, int64_t microWordRate) {
    // The block's last word stays the same number of words ahead.
    const uint64_t irqAhead = irqClock_.index() - arrivalClock_.index();
    if (t != arrivalClock_.time())
        arrivalClock_.restartAt(t);
    arrivalClock_.retime(microWordRate);
    irqClock_ = arrivalClock_;
    irqClock_.advance(irqAhead);
    if (stopTime_ != Never && stopTime_ > t)
        stopWords_ = arrivalClock_.wordsBefore(stopTime_);
}

void ReceiverCard::startClock(Time t) {
    clockStarted_ = true;
    arrivalClock_.restartAt(t);
    lastControl_ = t;
    measuredRate_ = nominalRate_;
    cushion_ = -1;
    settled_ = t + SettleTime;
    if (stopTime_ != Never)
        stopWords_ = arrivalClock_.wordsBefore(stopTime_);
    if (stopWords_ >= arrivalClock_.index())
        firstWord_ = t; // unless the stop came first
    startBlock();
}

void ReceiverCard::followRate(Time now) {
    if (now <= lastControl_)
        return; // before the first word
    const double seconds = static_cast<double>(now - lastControl_) / 1e9;
    lastControl_ = now;
    const double inHand = static_cast<double>(end_ - pos_) / 2 + source_->available();
    const double cushion = inHand / nominalRate_;
    if (cushion_ < 0)
        cushion_ = cushion; // the first measure
    cushion_ += (cushion - cushion_) * std::min(1.0, seconds / FilterSeconds);
    // The device's rate as its deliveries show it against the host's clock, from its first
    // third of a second on; the loop only keeps the cushion where it settled.
    const double delivery = source_->deliveryRate();
    const double base = delivery > 0 ? std::clamp(delivery, nominalRate_ * (1 - MaxCorrection),
                                                  nominalRate_ * (1 + MaxCorrection))
                                     : nominalRate_;
    double correction = 0;
    if (now < settled_) {
        target_ = cushion_;
    } else {
        const double error = cushion_ - target_;
        // A jump (the virtual clock held up, catching up again) moves the rate for the
        // moment, not its steady part.
        if (std::abs(error) < JumpSeconds)
            integral_ =
                std::clamp(integral_ + Integral * error * seconds, -MaxCorrection, MaxCorrection);
        correction = std::clamp(Proportional * error + integral_, -MaxCorrection, MaxCorrection);
    }
    measuredRate_ = base * (1 + integral_);
    const auto rate = static_cast<int64_t>(std::llround(2e6 * base * (1 + correction)));
    if (rate == arrivalClock_.microWordRate())
        return;
    retimeFrom(arrivalClock_.time(), rate);
}

std::string ReceiverCard::closeSource() {
    if (!source_)
        return {};
    poll_.cancel();
    sourceEnded_ = true;
    return source_->close();
}

// Keeps at least IrqLevel words buffered ahead of pos_ until the source ends, so that the word
// that would raise the interrupt is known to exist before it is announced.
void ReceiverCard::refill() {
    const size_t keepFrom = pos_ & ~size_t{1}; // keep frame parity of the positions
    std::copy(buffered_.begin() + static_cast<std::ptrdiff_t>(keepFrom),
              buffered_.begin() + static_cast<std::ptrdiff_t>(end_), buffered_.begin());
    end_ -= keepFrom;
    pos_ -= keepFrom;
    while (!sourceEnded_ && end_ - pos_ < IrqLevel) {
        const size_t frames = (buffered_.size() - end_) / 2;
        const size_t got = std::min(source_->read(buffered_.data() + end_, frames), frames);
        end_ += 2 * got;
        if (got < frames)
            sourceEnded_ = true; // the cable is pulled
    }
    if (sourceEnded_) {
        refillAt_ = ~size_t{0};
        lastWord_ = std::min<uint64_t>(stopWords_, arrivalClock_.index() + (end_ - pos_) - 1);
    } else {
        refillAt_ = end_ - IrqLevel;
    }
}

void ReceiverCard::arrive() {
    const uint32_t entry =
        static_cast<uint16_t>(buffered_[pos_]) | ((pos_ & 1) == 0 ? EntryFrameStart : uint32_t{0});
    ++pos_;
    arrivalClock_.step();
    if (count_ == FifoWords) {
        ++overflow_;
        irqClock_.step(); // not counted: the block ends one word later
        updateIrqEvent();
    } else {
        fifo_[(head_ + count_) & FifoMask] = entry;
        ++count_;
        if (--blockLeft_ == 0) {
            blockLeft_ = IrqLevel;
            irqClock_.advance(IrqLevel);
            updateIrqEvent();
            irq_.pulse();
        }
    }
    if (pos_ > refillAt_) {
        refill();
        updateIrqEvent();
    }
    updateArrival();
}

// The words due by `now`, in runs that end where arrive() would do more than store a word:
// a block's last word (an edge), a full FIFO (dropped words go one by one), a refill. The
// state after a run is what as many arrive() calls leave.
void ReceiverCard::arriveUpTo(Time now) {
    while (arrival_.due(now)) {
        const uint64_t next = arrivalClock_.index();
        const uint64_t due = std::min(arrivalClock_.wordsBefore(now + 1), lastWord_) - next + 1;
        size_t run = std::min<uint64_t>(due, FifoWords - count_);
        run = std::min(run, blockLeft_);
        if (refillAt_ != ~size_t{0})
            run = std::min(run, refillAt_ + 1 - pos_);
        if (run <= 1) {
            arrive();
            continue;
        }
        // All but the last word of the run only land in the FIFO: copied in the stretches
        // between the ring's ends, the frame flag alternating from the first word's.
        const size_t quiet = run - 1;
        size_t tail = (head_ + count_) & FifoMask;
        for (size_t left = quiet; left > 0;) {
            const size_t n = std::min(left, FifoWords - tail);
            const int16_t* from = buffered_.data() + pos_;
            uint32_t* to = fifo_.data() + tail;
            const uint32_t flag = (pos_ & 1) == 0 ? EntryFrameStart : uint32_t{0};
            const uint32_t nextFlag = flag ^ EntryFrameStart;
            size_t i = 0;
            for (; i + 1 < n; i += 2) {
                to[i] = static_cast<uint16_t>(from[i]) | flag;
                to[i + 1] = static_cast<uint16_t>(from[i + 1]) | nextFlag;
            }
            if (i < n)
                to[i] = static_cast<uint16_t>(from[i]) | flag;
            pos_ += n;
            tail = (tail + n) & FifoMask;
            left -= n;
        }
        count_ += quiet;
        blockLeft_ -= quiet;
        arrivalClock_.advance(quiet);
        arrive(); // the run's last word, with whatever it brings
    }
}

// Arming starts from an empty FIFO, so the words waiting from before belong to no capture
// and a drain of them cannot raise a second interrupt on its way through the IRQ level.
void ReceiverCard::flush() {
    clearFifo();
    startBlock();
}

void ReceiverCard::startBlock() {
    blockLeft_ = IrqLevel;
    irqClock_ = arrivalClock_;
    irqClock_.advance(IrqLevel - 1);
    updateIrqEvent();
}

uint16_t ReceiverCard::read(uint16_t port, Width width) {
    switch (port - base_) {
    case Data:   // next sample word, removed from the FIFO (a byte read takes its low byte)
    case Status: // bit 0 word waiting, bit 7 head word starts a frame
        return readInline(port, width);
    case Arming: // read when the card is armed: empties the FIFO for a fresh start
        flush();
        return 0;
    default:
        return width == Width::Byte ? BusDefaultByte : BusDefaultWord;
    }
}

void ReceiverCard::write(uint16_t port, uint16_t value, Width width) {
    // The card decodes no writes.
    if (writeNoted_)
        return;
    writeNoted_ = true;
    char text[96];
    std::snprintf(text, sizeof text, "receiver card: %s write 0x%0*X to port 0x%03X ignored",
                  width == Width::Byte ? "byte" : "word", width == Width::Byte ? 2 : 4,
                  static_cast<unsigned>(value), static_cast<unsigned>(port));
    if (note_)
        note_(text);
}

std::string ReceiverCard::dump() const {
    char text[192];
    std::snprintf(
        text, sizeof text,
        "receiver card: waiting=%zu head=%s arrived=%llu overflow=%llu next=%lld "
        "stream=%s",
        count_, count_ == 0 ? "-" : ((headEntry() & EntryFrameStart) ? "first" : "second"),
        static_cast<unsigned long long>(wordsArrived()), static_cast<unsigned long long>(overflow_),
        arrival_.when() == Never ? -1LL : static_cast<long long>(arrival_.when()),
        !source_ ? "none" : (arrival_.when() == Never ? "ended" : "running"));
    return text;
}

} // namespace pcsim
