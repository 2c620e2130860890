// Scripted stand-ins for the library's tests: a Sound Blaster that answers the DSP and mixer
// ports and times its blocks without reading memory, and a reader of the machine's port
// trace.
#pragma once

#include "platform/machine/machine.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace sb_test {

using namespace pcsim;

// Port writes are logged in bytes and mixerWrites, then acted on; command() turns DSP bytes into
// answers or block times, and advanceTo() ends blocks and raises the interrupt as simulated time
// passes. The public members are there for tests to inspect.
class FakeBlaster : public Device {
  public:
    struct Options {
        uint16_t base = 0x220;
        uint8_t major = 4, minor = 5;
        // The count is loaded after a byte is written, so the very first byte finds the card
        // ready.
        int busyReads = 0; // write status reads busy this often after each byte
        bool alwaysBusy = false;
        bool answersReset = true;
        // Independent of what BLASTER claims, so a test can let the two disagree.
        unsigned irqLine = 5; // where its interrupt really goes
        double ppm = 0;       // its sample clock against 44100
    };

    FakeBlaster(Machine& m, Options o) : m_(m), o_(o) {
        setReadsTimed(); // the reset answer depends on the time
        m.attach(*this, o.base, static_cast<uint16_t>(o.base + 0x0F));
    }
    const char* name() const override { return "fake blaster"; }

    uint16_t read(uint16_t port, Width) override {
        switch (port - o_.base) {
        case 0x05:
            // Register 0x82 is built from the pending flags: bit 0 for 8-bit, bit 1 for 16-bit and
            // bit 2 for the MPU, so a lone 16-bit block reads as 2. Other registers return the
            // last value written, or 0.
            return index_ == 0x82
                       ? static_cast<uint16_t>(pending8 | pending16 << 1 | pendingMpu << 2)
                       : mixer[index_];
        case 0x0A:
            if (answerReady()) {
                uint8_t b = answers_.front();
                answers_.pop_front();
                return b;
            }
            return 0xFF;
        case 0x0C:
            // Bit 7 set means busy here. Each status read uses up one busy poll, so 1000 busyReads
            // make the next byte wait exactly 1000 reads.
            if (o_.alwaysBusy || busyLeft_ > 0) {
                if (busyLeft_ > 0)
                    --busyLeft_;
                return 0xFF;
            }
            return 0x7F;
        case 0x0E:
            // Reading this status also acknowledges the 8-bit interrupt. Bit 7 set means that a
            // byte is waiting, the opposite sense to the write status.
            pending8 = false;
            return answerReady() ? 0xFF : 0x7F;
        case 0x0F:
            // Acknowledges the 16-bit interrupt; until this read, later block ends raise no new
            // one.
            pending16 = false;
            return 0xFF;
        default:
            return 0xFF;
        }
    }

    void write(uint16_t port, uint16_t value, Width) override {
        uint8_t v = static_cast<uint8_t>(value);
        switch (port - o_.base) {
        case 0x04:
            index_ = v;
            break;
        case 0x05:
            mixer[index_] = v;
            mixerWrites.push_back({index_, v});
            break;
        case 0x06:
            // A reset takes a 1 and then a 0. The 1 stops playback and drops queued answers; the 0
            // makes 0xAA readable 20 microseconds later, and a 0 without a 1 before it does
            // nothing.
            if (v == 1) {
                resetting_ = true;
                playing = paused = false;
                answers_.clear();
                blockTimer_.arm(Never);
            } else if (v == 0 && resetting_) {
                resetting_ = false;
                ++resets;
                if (o_.answersReset) {
                    answers_.push_back(0xAA);
                    answerAt_ = now_ + 20 * Microsecond;
                }
            }
            break;
        case 0x0C:
            bytes.push_back(v);
            busyLeft_ = o_.busyReads;
            command(v);
            break;
        }
    }

    void advanceTo(Time now) override {
        now_ = now;
        // A loop, since one time step may pass several block ends. Two ends without an
        // acknowledgement count as two blocks but give one interrupt pulse.
        while (playing && !paused && now_ >= blockEnd_) {
            ++blocks;
            if (!pending16) {
                pending16 = true;
                m_.irq(o_.irqLine).pulse();
            }
            if (exitAfterBlock_)
                playing = false;
            // Added to the old end rather than to now_, so late calls do not make the block times
            // drift.
            blockEnd_ += blockTime_;
        }
        blockTimer_.arm(playing && !paused ? blockEnd_ : Never);
    }

    // Switches only the permanent busy state; polls still owed from busyReads keep counting down.
    void setBusy(bool on) { o_.alwaysBusy = on; }

    uint8_t mixer[256]{};
    std::vector<std::pair<uint8_t, uint8_t>> mixerWrites;
    std::vector<uint8_t> bytes; // every byte written to the DSP
    bool pending8 = false, pending16 = false, pendingMpu = false;
    bool playing = false, paused = false;
    int blocks = 0, resets = 0, pauses = 0, continues = 0;
    Time firstBlockStart = Never;

  private:
    bool answerReady() const { return !answers_.empty() && now_ >= answerAt_; }

    void command(uint8_t v) {
        // With want_ at 0 the byte is a command; otherwise it is an argument, even if its value
        // equals a command. 0x41 takes two arguments and 0xB6 three.
        if (args_.empty() && want_ == 0) {
            switch (v) {
            case 0xE1:
                answers_.push_back(o_.major);
                answers_.push_back(o_.minor);
                answerAt_ = now_;
                return;
            case 0x41:
            case 0xB6:
                op_ = v;
                want_ = v == 0x41 ? 2 : 3;
                return;
            case 0xD5:
                if (playing && !paused) {
                    paused = true;
                    ++pauses;
                    // The rest of the block is kept for 0xD6: paused at 30 ms with the end at 90
                    // ms leaves 60 ms, so continuing at 50 ms moves the end to 110 ms.
                    left_ = blockEnd_ - now_;
                    blockTimer_.arm(Never);
                }
                return;
            case 0xD6:
                if (playing && paused) {
                    paused = false;
                    ++continues;
                    blockEnd_ = now_ + left_;
                    blockTimer_.arm(blockEnd_);
                }
                return;
            case 0xD9:
                // Playback goes on to the end of the current block, where advanceTo() stops it; a
                // new 0xB6 clears the flag.
                exitAfterBlock_ = true;
                return;
            }
            return;
        }
        args_.push_back(v);
        if (static_cast<int>(args_.size()) < want_)
            return;
        if (op_ == 0x41) {
            rate_ = args_[0] << 8 | args_[1];
        } else {
            // The length arrives low byte first and is one less than the sample count: FF 1F gives
            // 8192 samples. With mode bit 0x20, stereo, that is 4096 frames, or about 92.9 ms at
            // 44100; a positive ppm shortens it.
            uint32_t samples = (args_[1] | args_[2] << 8) + 1u;
            uint32_t frames = (args_[0] & 0x20) ? samples / 2 : samples;
            blockTime_ = static_cast<Time>(frames * 1e9 / (rate_ * (1 + o_.ppm * 1e-6)));
            playing = true;
            paused = false;
            exitAfterBlock_ = false;
            pending16 = pending8 = false;
            firstBlockStart = now_;
            blockEnd_ = now_ + blockTime_;
            blockTimer_.arm(blockEnd_);
        }
        args_.clear();
        want_ = 0;
    }

    Machine& m_;
    Options o_;
    Time now_ = 0;
    uint8_t index_ = 0;
    std::deque<uint8_t> answers_;
    Time answerAt_ = 0;
    bool resetting_ = false;
    int busyLeft_ = 0;
    uint8_t op_ = 0;
    int want_ = 0;
    std::vector<uint8_t> args_;
    unsigned rate_ = 44100;
    Time blockTime_ = Never;
    Time blockEnd_ = Never;
    Time left_ = 0;
    bool exitAfterBlock_ = false;
    Timer blockTimer_{*this, Timer::Event};
};

// The machine's port trace while it lives: one entry per access, "outb 00D4 05".
class PortTrace {
  public:
    explicit PortTrace(Machine& m) : m_(m), file_(std::tmpfile()) { m_.setTrace(file_); }
    ~PortTrace() {
        // Detached before the file closes, so the machine cannot write to a closed stream. No
        // earlier trace is restored, so two of these must not overlap on one machine.
        m_.setTrace(nullptr);
        std::fclose(file_);
    }
    std::vector<std::string> lines() {
        // Flushes and rewinds because the same stream is written by the machine and read here;
        // each call returns everything since construction.
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> result;
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            line = line.substr(line.find(' ') + 1); // drop the time
            line.pop_back();
            result.push_back(line);
        }
        // Back to the end, so that later accesses are appended after the lines just read.
        std::fseek(file_, 0, SEEK_END);
        return result;
    }
    // The accesses whose text starts with `prefix` ("out", "inb 022").
    std::vector<std::string> only(const std::string& prefix) {
        std::vector<std::string> result;
        for (const std::string& l : lines())
            if (l.rfind(prefix, 0) == 0)
                result.push_back(l);
        return result;
    }

  private:
    Machine& m_;
    std::FILE* file_;
};

} // namespace sb_test
