// The Sound Blaster 16: its DSP (reset, status bits, version, output rate, 16-bit
// auto-initialised output with pause, continue and exit), its mixer (volumes, IRQ and DMA
// select, interrupt status) and its DAC, which plays by DMA at the card's own clock into a
// host audio output.
#pragma once

#include "audio_out.h"
#include "device.h"
#include "device_declaration.h"
#include "dma8237.h"
#include "sb16_mixer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

// PCSIM_SB: the card's jumpers and software choices, and where its DAC plays.
struct SoundBlasterSetting {
    bool present = true;
    uint16_t port = 0x220;
    unsigned irq = 5; // 2, 5, 7 or 10: the card's own numbers
    unsigned dma = 1;
    unsigned hdma = 5;
    uint16_t mpu = 0x330;
    uint8_t dspMajor = 4;
    uint8_t dspMinor = 5;
    int ppm = 0; // the card's clock offset from its nominal rate
    // Read from the environment the default is the host's sound; a configuration made in code
    // plays to nothing, so that tests never sound.
    AudioOutSetting out;
    Time resetDelay = 20 * Microsecond; // from the reset's falling edge to 0xAA
    Time writeBusy = 0;                 // write status busy after each byte
};

// The card's variable, its keys, and its line on the board (ports base to base + 0x0F).
extern const DeviceDeclaration<SoundBlasterSetting> SoundBlasterDeclaration;

class SoundBlaster16 : public Device {
  public:
    // DSP ports as offsets from the base.
    enum Port : uint16_t {
        MixerIndex = 0x4,
        MixerData = 0x5,
        Reset = 0x6,
        ReadData = 0xA,
        WriteData = 0xC,  // read: write status
        ReadStatus = 0xE, // read: also acknowledges the 8-bit interrupt
        Ack16 = 0xF,
    };
    static constexpr uint8_t Ready = 0x80; // status bit 7
    static constexpr int FetchFrames = 32; // frames taken by DMA at a time (its FIFO)
    static constexpr uint16_t DefaultRate = 44100;

    // `irqLine` maps the card's IRQ number to the machine's line (2 is wired to 9 on an
    // AT). `sink` takes what the DAC plays.
    SoundBlaster16(const SoundBlasterSetting& config, Dma8237Pair& dma,
                   std::function<IrqLine&(unsigned)> irqLine, std::unique_ptr<AudioOut> sink);
    ~SoundBlaster16() override;

    const char* name() const override { return "sound blaster 16"; }
    uint16_t read(uint16_t port, Width width) override;
    void write(uint16_t port, uint16_t value, Width width) override;
    void advanceTo(Time now) override;
    std::string dump() const override;

    // Brings the DAC up to `now` (silence of a pause included) and flushes the output.
    void finishOutput(Time now);
    void setNoteSink(std::function<void(const std::string&)> sink) { note_ = std::move(sink); }

    // For tests.
    bool playing() const { return state_ != Output::Idle; }
    bool paused() const { return state_ == Output::Paused; }
    uint16_t rate() const { return rate_; }
    const Sb16Mixer& mixer() const { return mixer_; }
    uint64_t blocksPlayed() const { return blocks_; }
    const AudioOut& sink() const { return *sink_; }
    AudioOut& sink() { return *sink_; }

  private:
    enum class Output { Idle, Playing, Paused };
    // Interrupt status bits (mixer register 0x82).
    enum IrqBit : uint8_t { Irq8 = 0x01, Irq16 = 0x02, IrqMpu = 0x04 };

    // DSP
    void resetDsp();
    void writeByte(uint8_t value);
    void execute();
    void executeOutput(uint8_t command);
    bool needsSb16(uint8_t command);
    void answer(uint8_t value) { readQueue_.push_back(value); }
    void noteOnce(std::vector<uint8_t>& seen, uint8_t value, const std::string& text);
    // Interrupts
    void setIrqFlags(uint8_t flags);
    void updateIrqLine();
    // DAC
    Time tickTime(uint64_t tick) const { return clock_.at(tick); }
    // A tick's time, kept while the tick and the clock stay: a fetch asks for the next tick's
    // time up to three times, and the block's last fetch stays put through the block.
    struct KeptTick {
        uint64_t tick = ~uint64_t{0};
        Time at = 0;
    };
    Time tickTime(uint64_t tick, KeptTick& kept) const {
        if (kept.tick != tick)
            kept = {tick, clock_.at(tick)};
        return kept.at;
    }
    Time nextTickTime() { return tickTime(nextTick_, keptNext_); }
    void startClock(Time at);
    void fetchChunk();
    size_t fetchWords(uint16_t* out, size_t count, bool& starved);
    void silenceUpTo(uint64_t tick);
    void noteSinkFailure();
    void emit(const int16_t* frames, size_t count);
    void stopOutput();
    void updateEvents();

    const SoundBlasterSetting config_;
    Dma8237Pair& dma_;
    std::function<IrqLine&(unsigned)> irqLine_;
    std::unique_ptr<AudioOut> sink_;
    std::function<void(const std::string&)> note_;
    Time now_ = 0;

    // DSP state
    bool resetHigh_ = false;
    Timer ready_{*this, Timer::Event}; // 0xAA is queued then
    Time busyUntil_ = 0;
    std::vector<uint8_t> readQueue_;
    size_t readPos_ = 0;
    uint8_t lastRead_ = 0xFF;
    uint8_t command_ = 0;
    uint8_t paramsNeeded_ = 0;
    uint8_t paramsGot_ = 0;
    std::array<uint8_t, 4> params_{};
    bool inCommand_ = false;
    uint16_t rate_ = DefaultRate;
    std::vector<uint8_t> notedCommands_;
    bool sinkFailureNoted_ = false;

    Sb16Mixer mixer_; // its IRQ and DMA select route the DSP's lines
    uint8_t irqFlags_ = 0;
    unsigned raisedLine_ = ~0u; // the machine line held high, if any

    // Output state
    Output state_ = Output::Idle;
    bool autoInit_ = false;
    bool stereo_ = true;
    bool signed_ = true;
    bool exitAtBlockEnd_ = false;
    uint32_t blockWords_ = 0; // samples per block, left and right counted apart
    uint32_t wordsLeft_ = 0;
    uint64_t blocks_ = 0;
    // The DAC's clock: tick k plays at its start + k / (rate * (1 + ppm / 1e6)).
    TickClock clock_;
    Timer fetch_{*this, Timer::Event};  // the DMA takes the next frames
    Timer silence_{*this, Timer::Work}; // a pause's silence goes out
    uint64_t nextTick_ = 0;             // the first tick not given to the sink yet
    KeptTick keptNext_, keptLastFetch_; // forgotten when the clock starts again
    uint64_t sinkPhase_ = 0;            // rate conversion to the sink's rate
    bool rateNoted_ = false;
};

// The BLASTER text the card's installation writes for these values: address, interrupt,
// 8-bit DMA, and on a 4.xx card also the 16-bit DMA and MPU-401 port; then the card type.
std::string BlasterText(uint16_t base, unsigned irq, unsigned dma8, unsigned dma16, uint16_t mpu,
                        uint8_t dspMajor);

} // namespace pcsim
