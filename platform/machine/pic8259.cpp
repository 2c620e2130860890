#include "pic8259.h"

#include <cstdio>

namespace pcsim {

Pic8259::Pic8259(Role role, uint8_t vectorBase) : role_(role), vectorBase_(vectorBase) {}

int Pic8259::highestBit(uint8_t bits) {
    for (int line = 0; line < 8; ++line)
        if (bits & (1u << line))
            return line;
    return -1;
}

uint8_t Pic8259::read(unsigned offset) const {
    if (offset == 0)
        return readIsr_ ? isr_ : irr_; // OCW3 selects which one the command port shows
    return imr_;                       // OCW1
}

void Pic8259::write(unsigned offset, uint8_t value) {
    if (offset == 0) {
        if (value & Icw1Init) { // ICW1 starts the initialisation sequence
            icw1_ = value;
            initStep_ = 2;
            imr_ = 0;
            isr_ = 0;
            irr_ = 0;
            readIsr_ = false;
        } else if (value & Ocw3Marker) { // OCW3
            if (value & Ocw3ReadRegister)
                readIsr_ = (value & Ocw3ReadIsr) != 0;
        } else if ((value & 0xE0) == NonSpecificEoi) { // OCW2: clear the highest ISR bit
            int line = highestBit(isr_);
            if (line >= 0)
                isr_ &= static_cast<uint8_t>(~(1u << line));
        } else if ((value & 0xE0) == SpecificEoi) { // OCW2: clear the named ISR bit
            isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
        }
        // Rotation commands are not used by a PC BIOS or these programs: ignored.
    } else {
        switch (initStep_) {
        case 2: // ICW2: vector base
            vectorBase_ = value & 0xF8;
            initStep_ = (icw1_ & Icw1Single) ? ((icw1_ & Icw1NeedIcw4) ? 4 : 0) : 3;
            break;
        case 3: // ICW3: cascade wiring, fixed by construction here
            initStep_ = (icw1_ & Icw1NeedIcw4) ? 4 : 0;
            break;
        case 4: // ICW4: 8086 mode; auto-EOI is not modelled
            initStep_ = 0;
            break;
        default: // OCW1: the mask register
            imr_ = value;
            break;
        }
    }
    updateOutput();
}

void Pic8259::setInput(unsigned line, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
    bool was = (inputLevels_ & bit) != 0;
    if (level)
        inputLevels_ |= bit;
    else
        inputLevels_ &= static_cast<uint8_t>(~bit);
    if (level && !was) {
        irr_ |= bit; // edge-triggered: the rising edge latches; repeats coalesce
        updateOutput();
    }
}

int Pic8259::acknowledge() {
    int line = highestBit(static_cast<uint8_t>(irr_ & ~imr_));
    if (line < 0)
        return -1;
    uint8_t bit = static_cast<uint8_t>(1u << line);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
    updateOutput();
    return line;
}

void Pic8259::updateOutput() {
    int pending = highestBit(static_cast<uint8_t>(irr_ & ~imr_));
    int serving = highestBit(isr_);
    bool out = pending >= 0 && (serving < 0 || pending < serving);
    if (out != output_) {
        output_ = out;
        if (outputSink_)
            outputSink_(out);
    }
}

std::string Pic8259::dump() const {
    char text[96];
    std::snprintf(text, sizeof text, "%s PIC: IRR=%02X ISR=%02X IMR=%02X base=%02X",
                  role_ == Role::Master ? "master" : "slave", irr_, isr_, imr_, vectorBase_);
    return text;
}

} // namespace pcsim
