// The Sound Blaster 16's mixer: its index and data ports, the volume levels and the gains
// they give the DAC, the interrupt and DMA select registers and the interrupt status.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pcsim {

class Sb16Mixer {
  public:
    using NoteSink = std::function<void(const std::string&)>;
    enum Register : uint8_t {
        Reset = 0x00, // any write: the levels as at power-on
        MasterLeft = 0x30,
        MasterRight = 0x31,
        VoiceLeft = 0x32,
        VoiceRight = 0x33,
        MidiRight = 0x35,
        PcSpeaker = 0x3B,
        IrqSelect = 0x80,
        DmaSelect = 0x81,
        IrqStatus = 0x82,
    };

    // The card's jumper-free setup as it starts; `note` takes the notes of registers not
    // modelled (each once) and is read at the time of each note.
    Sb16Mixer(unsigned irq, unsigned dma8, unsigned dma16, const NoteSink& note);

    void writeIndex(uint8_t reg) { index_ = reg; }
    uint8_t readIndex() const { return index_; }
    // Writes the selected register; true when the card's interrupt line changed.
    bool writeData(uint8_t value);
    // Reads the selected register; the interrupt status shows `pendingIrqs`, the DSP's
    // interrupt flags.
    uint8_t readData(uint8_t pendingIrqs);

    unsigned irq() const { return irq_; }
    unsigned dma8() const { return dma8_; }
    unsigned dma16() const { return dma16_; }
    // A sample of the left (0) or right (1) channel at master times voice volume.
    int16_t scale(int16_t sample, unsigned channel) const;
    // Both channels at full volume: samples pass unchanged.
    bool fullVolume() const { return gains_[0] == 65536 && gains_[1] == 65536; }
    // The register's level as read back (master, voice, ... PC speaker).
    uint8_t level(uint8_t reg) const;

  private:
    void reset();
    void updateGains();
    void noteOnce(uint8_t reg, const char* text);

    const NoteSink& note_;
    uint8_t index_ = 0;
    std::array<uint8_t, 12> levels_{}; // registers 0x30-0x3B
    std::array<int32_t, 2> gains_{};   // Q16, left and right
    unsigned irq_;
    unsigned dma8_;
    unsigned dma16_;
    std::vector<uint8_t> noted_;
};

} // namespace pcsim
