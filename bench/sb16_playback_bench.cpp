// The Sound Blaster 16 playing a ring that the receiver card's burst capture fills, as the
// realtime monitor runs them, for N virtual seconds (default 60). The machine comes from the
// PCSIM_* variables (PCSIM_SPEED=fast or realtime, PCSIM_SB=sb16,out=null ...). Prints wall
// and CPU time, virtual seconds per wall second, CPU per wall, blocks and the output's stats.
//   cmake --build build --target sb16_playback_bench && build/bin/sb16_playback_bench [seconds]
#include "bench/cpu_time.h"
#include "platform/devices/receiver_card.h"
#include "platform/devices/sound_blaster16.h"
#include "platform/run/session.h"

#include <cstdio>
#include <cstdlib>

// POSIX leaves it to the program to declare this array, which ends with a null pointer.
extern char** environ;

namespace {

using namespace pcsim;

// The address has to agree with the DMA setup in main: page 2, offset 0.
constexpr uint32_t Ring = 0x20000;
// A multiple of the 1024-word burst, so eight interrupts fill the ring exactly and the index wraps
// between bursts.
constexpr uint16_t RingWords = 8192;
uint16_t WriteIndex = 0;
uint16_t Base = 0x220;
uint64_t CardInterrupts = 0;

void RingCapture() { // 1024 words a receiver interrupt, without looking
    Machine& m = CurrentMachine();
    for (int i = 0; i < 1024; ++i) {
        m.memory().setWord(Ring + 2u * WriteIndex, m.in(0x300, Width::Word));
        WriteIndex = static_cast<uint16_t>((WriteIndex + 1) % RingWords);
    }
    // The receiver's interrupt comes through the slave controller, so both controllers need an EOI
    // or later interrupts stay blocked.
    m.out(0xA0, 0x20, Width::Byte);
    m.out(0x20, 0x20, Width::Byte);
}

// Mixer register 0x82 holds the interrupt status. Bit 1 marks the 16-bit DMA interrupt, which a
// read of Base + 0xF acknowledges.
void CardInterrupt() {
    Machine& m = CurrentMachine();
    ++CardInterrupts;
    m.out(Base + 4, 0x82, Width::Byte);
    if (m.in(Base + 5, Width::Byte) & 2)
        m.in(Base + 0xF, Width::Byte);
    m.out(0x20, 0x20, Width::Byte);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    ConfigError configError;
    auto config = ReadConfig(env, configError);
    if (!config) {
        std::fprintf(stderr, "%s\n", configError.line().c_str());
        return 2;
    }
    config->noTerminalKeys = true;
    std::string error;
    auto session = Session::Create(*config, {}, "BENCH", nullptr, error);
    if (!session || !session->soundBlaster()) {
        std::fprintf(stderr, "%s\n", session ? "PCSIM_SB=none: no card to play" : error.c_str());
        return 2;
    }
    Machine& m = session->machine();
    Base = config->soundBlaster.port;
    auto out = [&](uint16_t port, uint8_t v) { m.out(port, v, Width::Byte); };
    m.setVector(0x72, &RingCapture);
    m.setVector(static_cast<uint8_t>(8 + config->soundBlaster.irq), &CardInterrupt);
    // The arming read empties the card's FIFO. It comes after the vectors are set and before the
    // lines are unmasked, so no interrupt finds its handler missing.
    m.in(0x304, Width::Word);
    out(0xA1, static_cast<uint8_t>(m.in(0xA1, Width::Byte) & ~0x04));
    out(0x21, static_cast<uint8_t>(m.in(0x21, Width::Byte) & ~(1u << config->soundBlaster.irq)));
    const unsigned ch = config->soundBlaster.hdma;
    // Indexed by the low two bits of the 16-bit channel: 5, 6 and 7 become 1, 2 and 3. Entry 0
    // would be channel 4, the cascade.
    const uint16_t address[4] = {0, 0xC4, 0xC8, 0xCC}, count[4] = {0, 0xC6, 0xCA, 0xCE},
                   page[4] = {0, 0x8B, 0x89, 0x8A};
    // The channel stays masked while it is programmed. Mode 0x58 is single transfer, auto-init,
    // memory to device, so the ring repeats without being set up again.
    out(0xD4, static_cast<uint8_t>(4 | (ch & 3)));
    out(0xD6, static_cast<uint8_t>(0x58 | (ch & 3)));
    // Resets the byte flip-flop, so that the next write is taken as a low byte.
    out(0xD8, 0);
    out(address[ch & 3], 0);
    out(address[ch & 3], 0);
    out(page[ch & 3], 2);
    out(0xD8, 0);
    // The controller counts words less one: 0x1FFF is 8191, for the 8192 words of the ring.
    out(count[ch & 3], 0xFF);
    out(count[ch & 3], 0x1F);
    out(0xD4, static_cast<uint8_t>(ch & 3));
    // Sets the output rate to 0xAC44, 44100 Hz, then starts 16-bit auto-init output in signed
    // stereo. The block length is also less one: 0x0FFF means 4096 words, so the card interrupts
    // twice a ring. The DMA channel must be ready by now.
    for (uint8_t b : {0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F})
        out(Base + 0xC, b);

    // Both baselines are taken after the setup, which keeps session creation out of the figures.
    const double cpu0 = bench::ProcessCpuSeconds(), wall0 = m.wallSeconds();
    const Time end = m.now() + static_cast<Time>(seconds * 1e9);
    // The main loop has no work of its own; the capture and the playback advance through the two
    // interrupt handlers as virtual time passes.
    while (m.now() < end)
        m.idle();
    const double cpu = bench::ProcessCpuSeconds() - cpu0, wall = m.wallSeconds() - wall0;
    const AudioOut::Stats st = session->soundBlaster()->sink().stats();
    std::printf("virtual %.1f s  wall %.3f s  cpu %.3f s  virtual/wall %.1f  cpu/wall %.4f\n",
                seconds, wall, cpu, seconds / wall, cpu / wall);
    std::printf("blocks %llu  interrupts %llu  frames %llu  underruns %llu  dropped %llu  "
                "silence %llu  delay %.1f ms  receiver overflow %llu\n",
                static_cast<unsigned long long>(session->soundBlaster()->blocksPlayed()),
                static_cast<unsigned long long>(CardInterrupts),
                static_cast<unsigned long long>(session->soundBlaster()->sink().framesWritten()),
                static_cast<unsigned long long>(st.underruns),
                static_cast<unsigned long long>(st.dropped),
                static_cast<unsigned long long>(st.silence), st.delay * 1e3,
                static_cast<unsigned long long>(session->card()->overflowCount()));
    return 0;
}
