// A device read through a word FIFO: a data port that takes the head word and a status port
// that tells whether a word is waiting and whether the head word carries the entry flag.
//
// The machine serves reads of those two ports without a virtual call (readInline): a capture
// reads them twice per word, and the call was a good part of its cost. Every other access
// goes through the virtual interface; read() of the two ports must answer as readInline.
#pragma once

#include "device.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pcsim {

class WordFifoDevice : public Device {
  public:
    static constexpr size_t FifoWords = 4096;

    // Reads of the data and status ports; any other port goes to read().
    uint16_t readInline(uint16_t port, Width width) {
        uint16_t value;
        if (port == dataPort_)
            value = popWord();
        else if (port == statusPort_)
            value = fifoStatus();
        else
            return read(port, width);
        return width == Width::Byte ? static_cast<uint16_t>(value & 0xFF) : value;
    }

    // The two ports and their reads, for the machine's inline path.
    uint16_t dataPort() const { return dataPort_; }
    uint16_t statusPort() const { return statusPort_; }
    uint16_t readData() { return popWord(); }
    uint16_t readStatus() const { return fifoStatus(); }

    size_t waiting() const { return count_; }

  protected:
    // A FIFO entry: the word in the low 16 bits, EntryFlag in bit 16.
    static constexpr uint32_t EntryFlag = 0x10000;
    static constexpr size_t FifoMask = FifoWords - 1;
    static_assert((FifoWords & FifoMask) == 0, "FIFO size must be a power of two");

    // The status port reads `waitingBit` while a word waits, with `flagBit` when the head
    // entry carries EntryFlag.
    WordFifoDevice(uint16_t dataPort, uint16_t statusPort, uint16_t waitingBit, uint16_t flagBit)
        : dataPort_(dataPort), statusPort_(statusPort), waitingBit_(waitingBit), flagBit_(flagBit) {
    }

    // An empty FIFO answers 0 and loses nothing.
    uint16_t popWord() {
        if (count_ == 0)
            return 0;
        const uint16_t word = static_cast<uint16_t>(fifo_[head_]);
        head_ = (head_ + 1) & FifoMask;
        if (--count_ == 0)
            emptied();
        return word;
    }
    uint16_t fifoStatus() const {
        if (count_ == 0)
            return 0;
        // Without a branch: the flag alternates word by word in a stereo stream.
        const auto flagged = static_cast<uint16_t>(0u - ((fifo_[head_] & EntryFlag) >> 16));
        return static_cast<uint16_t>(waitingBit_ | (flagged & flagBit_));
    }
    uint32_t headEntry() const { return fifo_[head_]; }
    void clearFifo() {
        head_ = 0;
        count_ = 0;
    }
    // A pop took the last word.
    virtual void emptied() = 0;

    // Entries are added at (head_ + count_) & FifoMask by the device itself.
    std::array<uint32_t, FifoWords> fifo_{};
    size_t head_ = 0;
    size_t count_ = 0;

  private:
    uint16_t dataPort_;
    uint16_t statusPort_;
    uint16_t waitingBit_;
    uint16_t flagBit_;
};

} // namespace pcsim
