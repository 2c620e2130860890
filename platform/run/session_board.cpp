// Building the board: the devices on the machine, each at its ports.
#include "session_parts.h"

#include "bios_timer.h"
#include "board.h"
#include "dma8237.h"
#include "memory_board.h"
#include "parallel_port.h"
#include "receiver_card.h"
#include "sound_blaster16.h"
#include "state.h"

namespace pcsim {

// The board: every device with the base port, interrupt line and DMA channels it is made
// with, and the ports it answers at, installed in this order.
void Session::buildBoard(Backends& b) {
    const MachineConfig& cfg = config_;
    Machine& m = *machine_;
    constexpr uint16_t CardBase = 0x300;
    constexpr unsigned CardIrq = 10;
    constexpr uint16_t LptBase = 0x378;

    auto card = std::make_unique<ReceiverCard>(std::move(b.source), cfg.spdif.ppm,
                                               cfg.spdif.firstRight, cfg.spdif.stopSeconds,
                                               CardBase, m.irq(CardIrq), b.followLive);
    card->setNoteSink(&dos::detail::Note);
    card_ = card.get();
    std::unique_ptr<Device> lpt;
    if (cfg.lpt.kind == LptSetting::Kind::Board)
        lpt = std::make_unique<ParallelPort>(LptBase, cfg.lpt.mode,
                                             std::make_unique<MemoryBoard>(cfg.lpt.faults));
    else if (b.lptLink)
        lpt = std::make_unique<HostParallelPort>(LptBase, std::move(b.lptLink));
    auto dma = std::make_unique<Dma8237Pair>(m.memory());
    dma_ = dma.get();
    std::unique_ptr<SoundBlaster16> blaster;
    const SoundBlasterSetting& sb = cfg.soundBlaster;
    if (sb.present) {
        SoundBlaster16::Config c;
        c.base = sb.port;
        c.irq = sb.irq;
        c.dma8 = sb.dma;
        c.dma16 = sb.hdma;
        c.dspMajor = sb.dspMajor;
        c.dspMinor = sb.dspMinor;
        c.ppm = sb.ppm;
        blaster = std::make_unique<SoundBlaster16>(
            c, *dma_, [&m](unsigned irq) -> IrqLine& { return m.irq(irq == 2 ? 9 : irq); },
            std::move(b.sound));
        blaster->setNoteSink(&dos::detail::Note);
        soundBlaster_ = blaster.get();
    }

    std::vector<BoardDevice> board;
    // The machine serves the card's data and status reads inline: a capture's hot path.
    board.push_back({std::move(card),
                     {{CardBase, CardBase + ReceiverCard::Ports - 1}},
                     BoardDevice::Reads::Inline});
    if (lpt)
        board.push_back({std::move(lpt), {{LptBase, LptBase + ParallelPort::Ports - 1}}});
    board.push_back({std::move(dma), {{0x00, 0x0F}, {0x81, 0x8F}, {0xC0, 0xDF}}});
    if (blaster)
        board.push_back({std::move(blaster), {{sb.port, static_cast<uint16_t>(sb.port + 0x0F)}}});
    // The 8254's channel 0 as the BIOS leaves it: no ports (no program reprograms it), IRQ 0.
    // It comes last, so a tick at the same time as another device's event is served after it.
    board.push_back({std::make_unique<BiosTimer>(m.irq(0)), {}});
    InstallBoard(m, std::move(board));
}

} // namespace pcsim
