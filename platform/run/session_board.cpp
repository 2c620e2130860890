// Building the board: the lines of the board table, each a device on the machine at its
// ports, installed in the table's order.
#include "session_parts.h"

#include "bios_timer.h"
#include "board.h"
#include "board_table.h"
#include "dma8237.h"
#include "memory_board.h"
#include "parallel_port.h"
#include "receiver_card.h"
#include "sound_blaster16.h"
#include "state.h"

namespace pcsim {

void BoardNote(const std::string& text) {
    dos::detail::Note(text);
}

namespace {

constexpr uint16_t CardBase = 0x300;
constexpr unsigned CardIrq = 10;

// The machine serves the card's data and status reads inline: a capture's hot path.
void MakeReceiverCard(BoardContext& c) {
    const SpdifSetting& spdif = c.config.spdif;
    auto card = std::make_unique<ReceiverCard>(std::move(c.backends.source), spdif.ppm,
                                               spdif.firstRight, spdif.stopSeconds, CardBase,
                                               c.machine.irq(CardIrq), c.backends.followLive);
    card->setNoteSink(&BoardNote);
    c.card = card.get();
    c.board.push_back({std::move(card),
                       {{CardBase, CardBase + ReceiverCard::Ports - 1}},
                       BoardDevice::Reads::Inline});
}

void MakeDma(BoardContext& c) {
    auto dma = std::make_unique<Dma8237Pair>(c.machine.memory());
    c.dma = dma.get();
    c.board.push_back({std::move(dma), {{0x00, 0x0F}, {0x81, 0x8F}, {0xC0, 0xDF}}});
}

// The 8254's channel 0 as the BIOS leaves it: no ports (no program reprograms it), IRQ 0.
// It comes last, so a tick at the same time as another device's event is served after it.
void MakeBiosTimer(BoardContext& c) {
    c.board.push_back({std::make_unique<BiosTimer>(c.machine.irq(0)), {}});
}

// The devices that do not declare a setting of their own yet are read by the session's
// table of variables and made here.
constexpr BoardLine Builtin(void (*make)(BoardContext&)) {
    return {{}, nullptr, nullptr, make};
}

const BoardLine Standard[] = {
    Builtin(MakeReceiverCard), Declared<ParallelPortDeclaration>(),
    Builtin(MakeDma),          Declared<SoundBlasterDeclaration>(),
    Builtin(MakeBiosTimer),
};

} // namespace

std::span<const BoardLine> StandardBoard() {
    return Standard;
}

// The board: every line of the configuration's table, each device with the base port,
// interrupt line and DMA channels it is made with.
void Session::buildBoard(Backends& b) {
    BoardContext context{config_, config_.devices, *machine_, b, b.sound, b.lptLink,
                         {},      nullptr,         nullptr,   {}};
    for (const BoardLine& line : config_.board)
        line.make(context);
    card_ = context.card;
    dma_ = context.dma;
    declared_ = std::move(context.declared);
    soundBlaster_ = dynamic_cast<SoundBlaster16*>(declaredDevice(SoundBlasterDeclaration.variable));
    InstallBoard(*machine_, std::move(context.board));
}

Device* Session::declaredDevice(std::string_view variable) const {
    const auto it = declared_.find(variable);
    return it == declared_.end() ? nullptr : it->second;
}

} // namespace pcsim
