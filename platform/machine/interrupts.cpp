#include "interrupts.h"

namespace pcsim {

InterruptController::InterruptController() {
    for (unsigned line = 0; line < 16; ++line) {
        lines_[line].connect([this, line](bool level) {
            if (line < 8)
                master_.setInput(line, level);
            else
                slave_.setInput(line - 8, level);
        });
    }
    slave_.onOutputChange([this](bool level) { master_.setInput(2, level); });
    master_.onOutputChange([this](bool level) {
        intr_ = level;
        updateDeliverable();
    });
    master_.write(1, 0xB8);
    slave_.write(1, 0xFF);
}

int InterruptController::acknowledge() {
    for (;;) {
        const int line = master_.acknowledge();
        if (line < 0)
            return -1;
        if (line != 2)
            return master_.vectorFor(static_cast<unsigned>(line));
        const int slaveLine = slave_.acknowledge();
        if (slaveLine >= 0)
            return slave_.vectorFor(static_cast<unsigned>(slaveLine));
        master_.write(0, NonSpecificEoi); // spurious: nothing left on the slave
        // The EOI can change intr_ through the output callback, so test it again before another
        // try.
        if (!(intr_ && interruptFlag_ && !inHandler_))
            return -1;
    }
}

void InterruptController::deliver(const PortBus& bus) {
    while (intr_ && interruptFlag_ && !inHandler_) {
        const int vec = acknowledge();
        if (vec < 0)
            break;
        // The routine runs with the flag clear; the iret restores it.
        struct Frame {
            InterruptController& c;
            const PortBus& bus;
            Frame(InterruptController& controller, const PortBus& b) : c(controller), bus(b) {
                c.inHandler_ = true;
                c.interruptFlag_ = false;
                c.deliverable_ = false;
                c.handlerStartAccesses_ = bus.accesses();
            }
            // Runs even when the routine throws, as a stop or closed keyboard may. Counts of 100
            // at the start and 107 here add 7.
            ~Frame() {
                c.handlerAccesses_ += bus.accesses() - c.handlerStartAccesses_;
                c.inHandler_ = false;
                c.interruptFlag_ = true;
                c.updateDeliverable();
            }
        } frame(*this, bus);
        if (InterruptHandler h = vectors_[static_cast<size_t>(vec)])
            h();
    }
}

} // namespace pcsim
