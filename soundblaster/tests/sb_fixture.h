// A machine in the test process with a fake Sound Blaster, the library's state reset first.
#pragma once

#include "platform/devices/sound_blaster16.h"
#include "platform/tests/session_fixture.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"
#include "soundblaster/tests/fake_blaster.h"

#include <memory>

namespace sb_test {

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
    void SetUp() override { ResetBlasterLibrary(); }
    void start(FakeBlaster::Options o = {},
               pcsim::MachineConfig config = toolkit_test::QuietConfig()) {
        config.device<SoundBlasterSetting>().present = false; // the fake takes its place
        session = toolkit_test::MakeSession(config);
        m = &session->machine();
        card = std::make_unique<FakeBlaster>(*m, o);
    }
    std::unique_ptr<pcsim::Session> session;
    pcsim::Machine* m = nullptr;
    std::unique_ptr<FakeBlaster> card;
};

} // namespace sb_test
