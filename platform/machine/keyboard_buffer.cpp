/*
 * Feeds scripted keys into the type-ahead buffer at their virtual times: a timer is armed for the
 * next key, and advanceTo() pushes those due and rearms it.
 */
#include "keyboard_buffer.h"

namespace pcsim {

// The scripted keys arrive as device events.
class KeyboardBuffer::Script : public Device {
  public:
    Script(KeyboardBuffer& buffer, std::vector<ScriptedKey> keys)
        : buffer_(buffer), keys_(std::move(keys)) {
        // advanceTo() stops at the first key not yet due, so the keys must be in time order.
        SortByTime(keys_);
        key_.arm(next_ < keys_.size() ? timeOf(next_) : Never);
    }
    const char* name() const override { return "keyboard"; }
    uint16_t read(uint16_t, Width) override { return 0xFF; }
    void write(uint16_t, uint16_t, Width) override {}
    void advanceTo(Time now) override {
        while (next_ < keys_.size() && timeOf(next_) <= now)
            buffer_.push(keys_[next_++].key);
        key_.arm(next_ < keys_.size() ? timeOf(next_) : Never);
    }
    bool exhausted() const { return next_ >= keys_.size(); }

  private:
    // Seconds to nanoseconds, fraction dropped: 1.5 gives 1500000000.
    Time timeOf(size_t i) const { return static_cast<Time>(keys_[i].seconds * 1e9); }
    KeyboardBuffer& buffer_;
    std::vector<ScriptedKey> keys_;
    size_t next_ = 0;
    Timer key_{*this, Timer::Event};
};

KeyboardBuffer::KeyboardBuffer(std::vector<ScriptedKey> script)
    : script_(std::make_unique<Script>(*this, std::move(script))) {}

// Defined here because unique_ptr needs the complete Script type to delete it.
KeyboardBuffer::~KeyboardBuffer() = default;

Device& KeyboardBuffer::script() {
    return *script_;
}

bool KeyboardBuffer::canCome() const {
    return source_ != nullptr || !script_->exhausted();
}

} // namespace pcsim
