#include "sound_blaster16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pcsim {

namespace {

// Parameter bytes that follow each DSP command (Creative's DSP command reference).
// clang-format off
constexpr uint8_t CommandLength[256] = {
 // 0 1 2 3 4 5 6 7 8 9 A B C D E F
    0,0,0,0,1,2,0,0,1,0,0,0,0,0,2,1, // 0x00 ASP
    1,0,0,0,2,0,2,2,0,0,0,0,0,0,0,0, // 0x10 direct DAC, 8-bit single cycle
    0,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0, // 0x20 input
    0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0, // 0x30 MIDI
    1,2,2,0,0,0,0,0,2,0,0,0,0,0,0,0, // 0x40 time constant, output and input rate, block size
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0x50
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0x60
    0,0,0,0,2,2,2,2,0,0,0,0,0,0,0,0, // 0x70 ADPCM
    2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0x80 silence
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0x90 high-speed 8-bit
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0xA0
    3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3, // 0xB0 16-bit: mode, length low, length high
    3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3, // 0xC0 8-bit: mode, length low, length high
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, // 0xD0 pause, continue, speaker, exit auto-init
    1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0, // 0xE0 identification, version, test register
    0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0, // 0xF0 interrupt requests, internal RAM
};
// clang-format on

// DSP commands the card carries out.
enum Command : uint8_t {
    SetOutputRate = 0x41,
    SetInputRate = 0x42,
    Output16First = 0xB0,
    Output16Last = 0xBF,
    Pause16 = 0xD5,
    SpeakerOn = 0xD1,
    SpeakerOff = 0xD3,
    Continue16 = 0xD6,
    ExitAutoInit16 = 0xD9,
    Identify = 0xE0,
    Version = 0xE1,
    RaiseIrq8 = 0xF2,
    RaiseIrq16 = 0xF3,
};
// Bits of the 0xBx command and of its mode byte.
enum OutputBit : uint8_t {
    CommandInput = 0x08,
    CommandAutoInit = 0x04,
    ModeSigned = 0x10,
    ModeStereo = 0x20,
};
constexpr uint16_t BusDefault = 0xFF;

} // namespace

std::string BlasterText(uint16_t base, unsigned irq, unsigned dma8, unsigned dma16, uint16_t mpu,
                        uint8_t dspMajor) {
    // The card types of the installation programs: 1 SB 1.x, 3 SB 2.0, 4 SB Pro, 6 SB16.
    static constexpr int TypeOfMajor[5] = {1, 1, 3, 4, 6};
    const int type = TypeOfMajor[std::min<unsigned>(dspMajor, 4)];
    char text[64];
    if (dspMajor >= 4)
        std::snprintf(text, sizeof text, "A%X I%u D%u H%u P%X T%d", base, irq, dma8, dma16, mpu,
                      type);
    else
        std::snprintf(text, sizeof text, "A%X I%u D%u T%d", base, irq, dma8, type);
    return text;
}

SoundBlaster16::SoundBlaster16(const SoundBlasterSetting& config, Dma8237Pair& dma,
                               std::function<IrqLine&(unsigned)> irqLine,
                               std::unique_ptr<AudioOut> sink)
    : config_(config), dma_(dma), irqLine_(std::move(irqLine)), sink_(std::move(sink)),
      note_([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }),
      mixer_(config.irq, config.dma, config.hdma, note_) {
    setReadsTimed(); // the write status is busy for a while after each byte
    if (!sink_)
        throw std::invalid_argument("sound blaster 16: no audio output");
    if (config.ppm < -100000 || config.ppm > 100000)
        throw std::invalid_argument("sound blaster 16: ppm outside -100000..100000");
}

SoundBlaster16::~SoundBlaster16() = default;

// ---------------------------------------------------------------- ports

uint16_t SoundBlaster16::read(uint16_t port, Width) {
    switch (port - config_.port) {
    case MixerIndex: // index register reads back
        return mixer_.readIndex();
    case MixerData:
        return mixer_.readData(irqFlags_);
    case Reset: // reads only pass time
        return BusDefault;
    case ReadData: // the next byte the DSP answered; the last one again when none waits
        if (readPos_ < readQueue_.size()) {
            lastRead_ = readQueue_[readPos_++];
            if (readPos_ == readQueue_.size()) {
                readQueue_.clear();
                readPos_ = 0;
            }
        }
        return lastRead_;
    case WriteData: { // write status: bit 7 busy (during a reset, or just after a byte)
        const bool busy = resetHigh_ || ready_.when() != Never || now_ < busyUntil_;
        return busy ? 0xFF : 0x7F;
    }
    case ReadStatus: // bit 7: a byte waits; the read acknowledges the 8-bit interrupt
        setIrqFlags(irqFlags_ & ~Irq8);
        return readPos_ < readQueue_.size() ? 0xFF : 0x7F;
    case Ack16: // acknowledges the 16-bit interrupt
        setIrqFlags(irqFlags_ & ~Irq16);
        return BusDefault;
    default:
        return BusDefault;
    }
}

void SoundBlaster16::write(uint16_t port, uint16_t value, Width) {
    const auto byte = static_cast<uint8_t>(value);
    switch (port - config_.port) {
    case MixerIndex:
        mixer_.writeIndex(byte);
        break;
    case MixerData:
        if (mixer_.writeData(byte))
            updateIrqLine();
        break;
    case Reset: // 1 holds the DSP in reset; the falling edge starts its start-up
        if (byte & 1) {
            resetHigh_ = true;
            resetDsp();
        } else if (resetHigh_) {
            resetHigh_ = false;
            ready_.arm(now_ + config_.resetDelay);
        }
        break;
    case WriteData:
        writeByte(byte);
        break;
    default:
        break;
    }
    updateEvents();
}

void SoundBlaster16::advanceTo(Time now) {
    now_ = now;
    if (ready_.due(now)) { // the DSP has started up and says so
        ready_.cancel();
        answer(0xAA);
    }
    while (state_ == Output::Playing && nextTickTime() <= now)
        fetchChunk();
    if (state_ == Output::Paused)
        silenceUpTo(clock_.firstAtOrAfter(now + 1));
    updateEvents();
}

void SoundBlaster16::updateEvents() {
    if (state_ == Output::Playing) {
        fetch_.arm(nextTickTime());
        // The fetches before the one that takes the block's last frame show only in memory
        // the program does not see while it waits; that one raises the interrupt (later when
        // the channel starves the card).
        const uint32_t wordsPerFrame = stereo_ ? 2 : 1;
        const uint64_t framesLeft = (wordsLeft_ + wordsPerFrame - 1) / wordsPerFrame;
        const uint64_t lastFetch = framesLeft == 0 ? 0 : (framesLeft - 1) / FetchFrames;
        setQuietUntil(
            std::min(ready_.when(), tickTime(nextTick_ + lastFetch * FetchFrames, keptLastFetch_)));
    } else {
        fetch_.cancel();
        setQuietUntil(0);
    }
    // A pause's silence is given out every 10 ms.
    if (state_ == Output::Paused)
        silence_.arm(tickTime(nextTick_ + rate_ / 100 + 1));
    else
        silence_.cancel();
}

void SoundBlaster16::noteOnce(std::vector<uint8_t>& seen, uint8_t value, const std::string& text) {
    if (std::find(seen.begin(), seen.end(), value) != seen.end())
        return;
    seen.push_back(value);
    if (note_)
        note_(text);
}

// ---------------------------------------------------------------- DSP

void SoundBlaster16::resetDsp() {
    stopOutput();
    readQueue_.clear();
    readPos_ = 0;
    inCommand_ = false;
    ready_.cancel();
    rate_ = DefaultRate;
    setIrqFlags(0);
}

void SoundBlaster16::writeByte(uint8_t value) {
    if (resetHigh_ || ready_.when() != Never)
        return; // the DSP is not running: the byte is lost
    busyUntil_ = now_ + config_.writeBusy;
    if (!inCommand_) {
        command_ = value;
        paramsNeeded_ = CommandLength[value];
        paramsGot_ = 0;
        inCommand_ = true;
    } else {
        params_[paramsGot_++] = value;
    }
    if (paramsGot_ == paramsNeeded_) {
        inCommand_ = false;
        execute();
    }
}

// Commands that came with the Sound Blaster 16 (DSP 4.00): a program that sends one to an
// older card is told once; its parameter bytes are still taken as parameters.
bool SoundBlaster16::needsSb16(uint8_t command) {
    if (config_.dspMajor >= 4)
        return true;
    char text[112];
    std::snprintf(
        text, sizeof text,
        "sound blaster: DSP command 0x%02X needs a DSP 4.xx; this one is %u.%02u: ignored", command,
        config_.dspMajor, config_.dspMinor);
    noteOnce(notedCommands_, command, text);
    return false;
}

void SoundBlaster16::execute() {
    switch (command_) {
    case SetOutputRate: // rate, high byte first
    case SetInputRate:
        if (needsSb16(command_)) {
            const auto rate = static_cast<uint16_t>(params_[0] << 8 | params_[1]);
            rate_ = std::clamp<uint16_t>(rate, 5000, 45000);
            if (state_ != Output::Idle)
                startClock(nextTickTime());
        }
        return;
    case Pause16: // no samples taken, no interrupts; the position is kept
        if (needsSb16(command_) && state_ == Output::Playing)
            state_ = Output::Paused;
        return;
    case Continue16:
        if (needsSb16(command_) && state_ == Output::Paused) {
            silenceUpTo(clock_.firstAtOrAfter(now_));
            state_ = Output::Playing;
        }
        return;
    case ExitAutoInit16: // the current block plays to its end, then output stops
        if (needsSb16(command_))
            exitAtBlockEnd_ = true;
        return;
    case SpeakerOn: // the SB16's output is always on
    case SpeakerOff:
        return;
    case Identify: // answers the inverted byte
        answer(static_cast<uint8_t>(~params_[0]));
        return;
    case Version:
        answer(config_.dspMajor);
        answer(config_.dspMinor);
        return;
    case RaiseIrq8:
        setIrqFlags(irqFlags_ | Irq8);
        return;
    case RaiseIrq16:
        if (needsSb16(command_))
            setIrqFlags(irqFlags_ | Irq16);
        return;
    default:
        break;
    }
    if (command_ >= Output16First && command_ <= Output16Last && !(command_ & CommandInput)) {
        if (needsSb16(command_))
            executeOutput(command_);
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "sound blaster: DSP command 0x%02X not modelled: ignored",
                  command_);
    noteOnce(notedCommands_, command_, text);
}

// 0xBx: 16-bit output through the 16-bit DMA channel; mode byte, then samples - 1.
void SoundBlaster16::executeOutput(uint8_t command) {
    const bool wasOn = state_ != Output::Idle;
    autoInit_ = (command & CommandAutoInit) != 0;
    stereo_ = (params_[0] & ModeStereo) != 0;
    signed_ = (params_[0] & ModeSigned) != 0;
    blockWords_ = (uint32_t{params_[1]} | uint32_t{params_[2]} << 8) + 1;
    wordsLeft_ = blockWords_;
    exitAtBlockEnd_ = false;
    setIrqFlags(irqFlags_ & ~(Irq8 | Irq16)); // a new transfer clears pending interrupts
    startClock(wasOn ? nextTickTime() : now_);
    state_ = Output::Playing;
}

// ---------------------------------------------------------------- DAC

void SoundBlaster16::startClock(Time at) {
    clock_ = TickClock(at, 1'000'000'000'000'000ULL,
                       static_cast<unsigned __int128>(rate_) *
                           static_cast<unsigned __int128>(1'000'000 + config_.ppm),
                       TickClock::Round::Up);
    nextTick_ = 0;
    keptNext_ = keptLastFetch_ = KeptTick{};
}

// Words of the 16-bit channel; through an 8-bit channel (DMA select without a 16-bit
// channel) each word is two byte transfers.
size_t SoundBlaster16::fetchWords(uint16_t* out, size_t count, bool& starved) {
    if (mixer_.dma16() >= 4) {
        const DmaTransfer t = dma_.readMemory(mixer_.dma16(), out, count);
        size_t got = t.units;
        if (t.end == DmaEnd::TerminalCount && got < count) {
            const DmaTransfer rest = dma_.readMemory(mixer_.dma16(), out + got, count - got);
            got += rest.units;
            starved = rest.units < count - t.units;
        } else {
            starved = got < count;
        }
        return got;
    }
    // Bytes in runs, on past a terminal count, until the channel is masked; a word that got
    // only its low byte is lost.
    uint16_t bytes[4 * FetchFrames];
    const size_t wanted = std::min(2 * count, std::size(bytes));
    size_t n = 0;
    while (n < wanted) {
        const DmaTransfer t = dma_.readMemory(mixer_.dma16(), bytes + n, wanted - n);
        n += t.units;
        if (t.end == DmaEnd::Masked)
            break;
    }
    const size_t got = n / 2;
    for (size_t i = 0; i < got; ++i)
        out[i] = static_cast<uint16_t>((bytes[2 * i] & 0xFF) | (bytes[2 * i + 1] & 0xFF) << 8);
    starved = got < count;
    return got;
}

// Takes the next frames by DMA, at the time of the first of them, and plays them.
void SoundBlaster16::fetchChunk() {
    const uint32_t wordsPerFrame = stereo_ ? 2 : 1;
    const uint32_t framesLeft = (wordsLeft_ + wordsPerFrame - 1) / wordsPerFrame;
    const uint32_t frames = std::min<uint32_t>(FetchFrames, framesLeft);
    const uint32_t words = std::min(frames * wordsPerFrame, wordsLeft_);
    uint16_t raw[2 * FetchFrames];
    bool starved = false;
    const size_t got = fetchWords(raw, words, starved);
    const size_t gotFrames = got / wordsPerFrame;
    int16_t pcm[2 * FetchFrames] = {};
    const uint16_t flip = signed_ ? 0 : 0x8000;
    if (stereo_ && mixer_.fullVolume()) {
        // Full volume: the words as they are, the sign flipped for unsigned ones.
        if (flip == 0)
            std::memcpy(pcm, raw, 2 * gotFrames * sizeof pcm[0]);
        else
            for (size_t i = 0; i < 2 * gotFrames; ++i)
                pcm[i] = static_cast<int16_t>(raw[i] ^ flip);
    } else {
        for (size_t f = 0; f < gotFrames; ++f) {
            const uint16_t* frame = raw + f * wordsPerFrame;
            const auto left = static_cast<int16_t>(frame[0] ^ flip);
            const auto right = static_cast<int16_t>(frame[stereo_ ? 1 : 0] ^ flip);
            pcm[2 * f] = mixer_.scale(left, 0);
            pcm[2 * f + 1] = mixer_.scale(right, 1);
        }
    }
    // A starved DAC (the channel masked) plays silence and its count stands still.
    wordsLeft_ -= static_cast<uint32_t>(gotFrames * wordsPerFrame);
    emit(pcm, starved ? frames : gotFrames);
    nextTick_ += starved ? frames : gotFrames;
    if (got % wordsPerFrame != 0 && wordsLeft_ == got % wordsPerFrame)
        wordsLeft_ = 0; // an odd last word of a stereo block
    if (wordsLeft_ != 0)
        return;
    // The block's last sample is taken: its interrupt, then the next block or the end.
    noteSinkFailure();
    ++blocks_;
    setIrqFlags(irqFlags_ | Irq16);
    if (autoInit_ && !exitAtBlockEnd_)
        wordsLeft_ = blockWords_;
    else
        stopOutput();
}

void SoundBlaster16::silenceUpTo(uint64_t tick) {
    static const int16_t quiet[2 * FetchFrames] = {};
    while (nextTick_ < tick) {
        const uint64_t n = std::min<uint64_t>(FetchFrames, tick - nextTick_);
        emit(quiet, static_cast<size_t>(n));
        nextTick_ += n;
    }
    noteSinkFailure();
}

// The DAC's frames to the sink, converted to its rate by taking the nearest frame.
void SoundBlaster16::emit(const int16_t* frames, size_t count) {
    const auto sinkRate = static_cast<uint64_t>(sink_->rate());
    if (sinkRate == rate_) {
        sink_->write(frames, count);
    } else {
        if (!rateNoted_ && note_) {
            rateNoted_ = true;
            note_("sound blaster: output at " + std::to_string(rate_) +
                  " Hz converted to the sink's " + std::to_string(sinkRate) + " Hz");
        }
        for (size_t f = 0; f < count; ++f) {
            sinkPhase_ += sinkRate;
            while (sinkPhase_ >= rate_) {
                sinkPhase_ -= rate_;
                sink_->write(frames + 2 * f, 1);
            }
        }
    }
}

// A sink that stops storing is told once, as the platform's other notes are.
void SoundBlaster16::noteSinkFailure() {
    if (!sinkFailureNoted_ && !sink_->failure().empty()) {
        sinkFailureNoted_ = true;
        if (note_)
            note_("pcsim: PCSIM_SB: " + sink_->failure());
    }
}

void SoundBlaster16::stopOutput() {
    if (state_ == Output::Idle)
        return;
    state_ = Output::Idle;
    exitAtBlockEnd_ = false;
    sink_->flush();
}

void SoundBlaster16::finishOutput(Time now) {
    advanceTo(now);
    sink_->flush();
    noteSinkFailure();
}

// ---------------------------------------------------------------- interrupts

void SoundBlaster16::setIrqFlags(uint8_t flags) {
    irqFlags_ = flags;
    updateIrqLine();
}

// The flags are latched: the line stays up until every flag is acknowledged, so a card that
// is not acknowledged raises no further edge.
void SoundBlaster16::updateIrqLine() {
    const unsigned line = mixer_.irq();
    const bool level = (irqFlags_ & (Irq8 | Irq16)) != 0;
    if (raisedLine_ != ~0u && (raisedLine_ != line || !level)) {
        irqLine_(raisedLine_).set(false);
        raisedLine_ = ~0u;
    }
    if (level && raisedLine_ == ~0u) {
        irqLine_(line).set(true);
        raisedLine_ = line;
    }
}

std::string SoundBlaster16::dump() const {
    static const char* const States[] = {"idle", "playing", "paused"};
    char text[200];
    std::snprintf(text, sizeof text,
                  "sound blaster 16: base=%03X irq=%u dma=%u/%u dsp=%u.%02u %s rate=%u "
                  "block=%u left=%u blocks=%llu flags=%02X vol=%02X/%02X",
                  config_.port, mixer_.irq(), mixer_.dma8(), mixer_.dma16(), config_.dspMajor,
                  config_.dspMinor, States[static_cast<int>(state_)], rate_, blockWords_,
                  wordsLeft_, static_cast<unsigned long long>(blocks_), irqFlags_,
                  mixer_.level(Sb16Mixer::MasterLeft), mixer_.level(Sb16Mixer::VoiceLeft));
    return text;
}

} // namespace pcsim
