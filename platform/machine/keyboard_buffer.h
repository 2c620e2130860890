// The BIOS keyboard buffer: the type-ahead keys, filled by the scripted keys (events on the
// virtual clock) and by a host key source (the terminal), polled.
#pragma once

#include "device.h"
#include "key_source.h"
#include "machine_settings.h"

#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace pcsim {

class KeyboardBuffer {
  public:
    static constexpr size_t Size = 64; // keys beyond it are lost, as the BIOS beeps them away

    explicit KeyboardBuffer(std::vector<ScriptedKey> script);
    ~KeyboardBuffer();
    KeyboardBuffer(const KeyboardBuffer&) = delete;
    KeyboardBuffer& operator=(const KeyboardBuffer&) = delete;

    // The device whose events bring the scripted keys, for the machine's schedule.
    Device& script();

    void push(char c) {
        if (keys_.size() < Size)
            keys_.push_back(c);
    }
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    char take() {
        const char c = keys_.front();
        keys_.pop_front();
        return c;
    }

    KeySource* source() const { return source_.get(); }
    void setSource(std::unique_ptr<KeySource> source) { source_ = std::move(source); }
    // The source's keys into the buffer; false when none came (or there is no source).
    bool poll() { return source_ && source_->poll(keys_); }
    // The same, noting `now` as the time of the read.
    void read(Time now) {
        lastRead_ = now;
        poll();
    }
    Time lastRead() const { return lastRead_; }
    // Blocks until the source has a key or a signal comes; false when none can come again.
    bool wait() { return source_ && source_->wait(); }
    // False once the script is used up and there is no source: a wait would last forever.
    bool canCome() const;
    bool typesLines() const { return source_ && source_->typesLines(); }
    // What a sleep may watch for keys; -1 when nothing (or the source hung up).
    int waitDescriptor() const { return source_ && !hungUp_ ? source_->waitDescriptor() : -1; }
    void noteHangUp() { hungUp_ = true; }

  private:
    class Script;
    std::deque<char> keys_;
    std::unique_ptr<Script> script_;
    std::unique_ptr<KeySource> source_;
    Time lastRead_ = std::numeric_limits<Time>::min() / 2; // long ago
    bool hungUp_ = false;
};

} // namespace pcsim
