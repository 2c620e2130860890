// A machine in the test process with a fake Sound Blaster, and the library's program-wide
// state as a program starts with it.
#pragma once

#include "platform/tests/session_fixture.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"
#include "soundblaster/tests/fake_blaster.h"

#include <memory>

namespace sb_test {

inline void ResetLibraryState() {
    CardSettings = BlasterSettings{};
    MixerSettings = BlasterSettings{};
    DspWriteBudget = 65535;
    DspReadBudget = 65535;
    HeldDmaBlock = 0xFFFF;
    NewDmaBlock = 0xFFFF;
    BlockCount = 0;
    SeenBlocks = 0;
    SavedCardVector = nullptr;
    BlockHandler = &NoBlockRoutine;
    StatusHandler = &NoStatusRoutine;
    PlaybackRunning = 0;
    CardSilent = 0;
}

// A parsed BLASTER for the fake's defaults.
inline BlasterSettings DefaultBlaster() {
    BlasterSettings s;
    s.BasePort = 0x220;
    s.MixerPort = 0x220;
    s.MidiPort = 0x330;
    s.Irq = 5;
    s.Dma8 = 1;
    s.Dma16 = 5;
    return s;
}

class SbTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetLibraryState(); }
    void start(FakeBlaster::Options o = {},
               pcsim::MachineConfig config = toolkit_test::QuietConfig()) {
        config.soundBlaster.present = false; // the fake takes its place
        session = toolkit_test::MakeSession(config);
        m = &session->machine();
        card = std::make_unique<FakeBlaster>(*m, o);
    }
    std::unique_ptr<pcsim::Session> session;
    pcsim::Machine* m = nullptr;
    std::unique_ptr<FakeBlaster> card;
};

} // namespace sb_test
