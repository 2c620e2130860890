#include "capture/receiver.h"
#include "platform/settings.h"
#include "soundblaster/tests/sb_fixture.h"

#include "platform/settings.h"
#include <string>

#include "platform/settings.h"
using namespace sb_test;
#include "platform/settings.h"
using dos::FarPtr;
#include "platform/settings.h"
using Lines = std::vector<std::string>;
#include "platform/settings.h"

#include "platform/settings.h"
namespace {
#include "platform/settings.h"

#include "platform/settings.h"
void Marker() {}
#include "platform/settings.h"

#include "platform/settings.h"
class IrqTest : public SbTest {
#include "platform/settings.h"
  protected:
#include "platform/settings.h"
    void TearDown() override {
#include "platform/settings.h"
        if (!m)
#include "platform/settings.h"
            return;
#include "platform/settings.h"
        for (int v : {0x0D, 0x0F, 0x72, 0x77, 0x0A})
#include "platform/settings.h"
            m->setVector(static_cast<uint8_t>(v), m->startVectors()[v]);
#include "platform/settings.h"
    }
#include "platform/settings.h"
};
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(IrqTest, SetHandlerVectorsAndMasks) {
#include "platform/settings.h"
    const struct {
#include "platform/settings.h"
        int16_t line;
#include "platform/settings.h"
        uint8_t vector;
#include "platform/settings.h"
        uint16_t maskPort;
#include "platform/settings.h"
        uint8_t bit;
#include "platform/settings.h"
    } cases[] = {{5, 0x0D, 0x21, 0x20},
#include "platform/settings.h"
                 {7, 0x0F, 0x21, 0x80},
#include "platform/settings.h"
                 {10, 0x72, 0xA1, 0x04},
#include "platform/settings.h"
                 {15, 0x77, 0xA1, 0x80},
#include "platform/settings.h"
                 {2, 0x0A, 0x21, 0x04}};
#include "platform/settings.h"
    for (const auto& c : cases) {
#include "platform/settings.h"
        start();
#include "platform/settings.h"
        dos::PortOutByte(c.maskPort, 0xFF);
#include "platform/settings.h"
        dos::InterruptHandler before = dos::GetIntVec(c.vector);
#include "platform/settings.h"
        EXPECT_EQ(IrqSetHandler(c.line, &Marker), before) << c.line;
#include "platform/settings.h"
        EXPECT_EQ(dos::GetIntVec(c.vector), &Marker) << c.line;
#include "platform/settings.h"
        EXPECT_EQ(dos::PortInByte(c.maskPort), 0xFF & ~c.bit) << c.line << ": only its bit clear";
#include "platform/settings.h"
        EXPECT_TRUE(m->interruptFlag());
#include "platform/settings.h"
        // A nil handler leaves the line masked.
#include "platform/settings.h"
        EXPECT_EQ(IrqSetHandler(c.line, nullptr), &Marker) << c.line;
#include "platform/settings.h"
        EXPECT_EQ(dos::PortInByte(c.maskPort), 0xFF) << c.line;
#include "platform/settings.h"
        IrqSetHandler(c.line, before);
#include "platform/settings.h"
    }
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(IrqTest, LineOutsideThePairTouchesNothing) {
#include "platform/settings.h"
    start();
#include "platform/settings.h"
    PortTrace trace(*m);
#include "platform/settings.h"
    for (int16_t line : {NotGiven, int16_t(16), int16_t(0x7FFF)})
#include "platform/settings.h"
        EXPECT_EQ(IrqSetHandler(line, &Marker), nullptr) << line;
#include "platform/settings.h"
    EXPECT_TRUE(trace.lines().empty());
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(IrqTest, EndOfInterrupt) {
#include "platform/settings.h"
    start();
#include "platform/settings.h"
    const struct {
#include "platform/settings.h"
        int16_t line;
#include "platform/settings.h"
        Lines writes;
#include "platform/settings.h"
    } cases[] = {{10, {"outb 00A0 20", "outb 0020 20"}},
#include "platform/settings.h"
                 {8, {"outb 00A0 20", "outb 0020 20"}},
#include "platform/settings.h"
                 {5, {"outb 0020 20"}},
#include "platform/settings.h"
                 {7, {"outb 0020 20"}}};
#include "platform/settings.h"
    for (const auto& c : cases) {
#include "platform/settings.h"
        PortTrace trace(*m);
#include "platform/settings.h"
        IrqEndOfInterrupt(c.line);
#include "platform/settings.h"
        EXPECT_EQ(trace.lines(), c.writes) << c.line;
#include "platform/settings.h"
    }
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// The card interrupt through its vector: what it reads to acknowledge, in which order.
#include "platform/settings.h"
TEST_F(IrqTest, CardInterruptAcknowledgesAsTheStatusSays) {
#include "platform/settings.h"
    const struct {
#include "platform/settings.h"
        uint16_t version;
#include "platform/settings.h"
        bool p8, p16, mpu;
#include "platform/settings.h"
        Lines ins;
#include "platform/settings.h"
    } cases[] = {
#include "platform/settings.h"
        {0x0405, true, true, false, {"inb 0225", "inb 022E", "inb 022F"}},
#include "platform/settings.h"
        {0x0405, false, true, false, {"inb 0225", "inb 022F"}},
#include "platform/settings.h"
        {0x0405, true, true, true, {"inb 0225", "inb 022E", "inb 022F", "inb 0330"}},
#include "platform/settings.h"
        {0x0405, false, false, false, {"inb 0225"}},
#include "platform/settings.h"
        {0x0302, true, true, true, {"inb 022E"}}, // older DSP: no mixer status
#include "platform/settings.h"
    };
#include "platform/settings.h"
    static std::vector<uint8_t> statuses;
#include "platform/settings.h"
    for (const auto& c : cases) {
#include "platform/settings.h"
        ResetLibraryState();
#include "platform/settings.h"
        start();
#include "platform/settings.h"
        CardSettings = DefaultBlaster();
#include "platform/settings.h"
        CardSettings.DspVersion = c.version;
#include "platform/settings.h"
        MixerSettings = CardSettings;
#include "platform/settings.h"
        statuses.clear();
#include "platform/settings.h"
        StatusHandler = [](uint8_t s) { statuses.push_back(s); };
#include "platform/settings.h"
        HookCardIrq();
#include "platform/settings.h"
        card->pending8 = c.p8;
#include "platform/settings.h"
        card->pending16 = c.p16;
#include "platform/settings.h"
        card->pendingMpu = c.mpu;
#include "platform/settings.h"
        PortTrace trace(*m);
#include "platform/settings.h"
        m->irq(5).pulse();
#include "platform/settings.h"
        dos::PortInByte(0x80);
#include "platform/settings.h"
        Lines ins;
#include "platform/settings.h"
        for (const std::string& l : trace.only("in"))
#include "platform/settings.h"
            if (l.substr(0, 10) != "inb 0080 F" && l.rfind("inb 0021", 0) != 0)
#include "platform/settings.h"
                ins.push_back(l.substr(0, 8));
#include "platform/settings.h"
        EXPECT_EQ(ins, c.ins) << std::hex << c.version;
#include "platform/settings.h"
        EXPECT_EQ(trace.only("out").back(), "outb 0020 20") << "its end of interrupt";
#include "platform/settings.h"
        EXPECT_EQ(BlockCount, 1);
#include "platform/settings.h"
        EXPECT_EQ(statuses.size(), c.version >= 0x0400 ? 1u : 0u);
#include "platform/settings.h"
        EXPECT_EQ(m->masterPic().isr(), 0);
#include "platform/settings.h"
        UnhookCardIrq();
#include "platform/settings.h"
        EXPECT_EQ(dos::GetIntVec(0x0D), m->startVectors()[0x0D]);
#include "platform/settings.h"
    }
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(IrqTest, WaitNextBlockTellsMissedBlocks) {
#include "platform/settings.h"
    start();
#include "platform/settings.h"
    CardSettings = DefaultBlaster();
#include "platform/settings.h"
    CardSettings.DspVersion = 0x0405;
#include "platform/settings.h"
    MixerSettings = CardSettings;
#include "platform/settings.h"
    HookCardIrq();
#include "platform/settings.h"
    auto interrupt = [this] {
#include "platform/settings.h"
        card->pending16 = true;
#include "platform/settings.h"
        m->irq(5).pulse();
#include "platform/settings.h"
        dos::PortInByte(0x80);
#include "platform/settings.h"
    };
#include "platform/settings.h"
    MarkBlocks();
#include "platform/settings.h"
    // One interrupt while the caller waits: no loss.
#include "platform/settings.h"
    static FakeBlaster* fake;
#include "platform/settings.h"
    static pcsim::Machine* machine;
#include "platform/settings.h"
    fake = card.get();
#include "platform/settings.h"
    machine = m;
#include "platform/settings.h"
    static int idleCalls;
#include "platform/settings.h"
    idleCalls = 0;
#include "platform/settings.h"
    auto raiseOnIdle = [](int32_t argument) {
#include "platform/settings.h"
        EXPECT_EQ(argument, 77);
#include "platform/settings.h"
        if (++idleCalls == 3) {
#include "platform/settings.h"
            fake->pending16 = true;
#include "platform/settings.h"
            machine->irq(5).pulse();
#include "platform/settings.h"
        }
#include "platform/settings.h"
    };
#include "platform/settings.h"
    EXPECT_FALSE(WaitNextBlock(raiseOnIdle, 77)) << "right after MarkBlocks";
#include "platform/settings.h"
    EXPECT_EQ(idleCalls, 3) << "the idle routine runs while it waits";
#include "platform/settings.h"
    EXPECT_EQ(BlockCount, 1);
#include "platform/settings.h"
    EXPECT_EQ(SeenBlocks, 0);
#include "platform/settings.h"
    idleCalls = 2;
#include "platform/settings.h"
    EXPECT_FALSE(WaitNextBlock(raiseOnIdle, 77)) << "back in time for the next block";
#include "platform/settings.h"
    interrupt(); // a block that came and went while the caller was busy
#include "platform/settings.h"
    idleCalls = 2;
#include "platform/settings.h"
    EXPECT_TRUE(WaitNextBlock(raiseOnIdle, 77)) << "two interrupts since the last call";
#include "platform/settings.h"
    EXPECT_EQ(BlockCount, 4);
#include "platform/settings.h"
    EXPECT_EQ(SeenBlocks, 3);
#include "platform/settings.h"
    EXPECT_FALSE(CardSilent);
#include "platform/settings.h"
    // No interrupt at all: the wait ends and says so.
#include "platform/settings.h"
    pcsim::Time before = m->now();
#include "platform/settings.h"
    EXPECT_FALSE(WaitNextBlock(&NoBlockRoutine, 0));
#include "platform/settings.h"
    EXPECT_TRUE(CardSilent);
#include "platform/settings.h"
    EXPECT_GT(m->now() - before, 500 * pcsim::Millisecond);
#include "platform/settings.h"
    EXPECT_LT(m->now() - before, 700 * pcsim::Millisecond);
#include "platform/settings.h"
    UnhookCardIrq();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST(ClearBuffer, ClearsExactlyCount) {
#include "platform/settings.h"
    auto session = toolkit_test::MakeSession();
#include "platform/settings.h"
    uint8_t* bytes = dos::HostPointer(FarPtr{0x3000, 0}, 20);
#include "platform/settings.h"
    std::fill(bytes, bytes + 20, 0xEE);
#include "platform/settings.h"
    ClearBuffer(FarPtr{0x3000, 2}, 16);
#include "platform/settings.h"
    ClearBuffer(FarPtr{0x3000, 0}, 0);
#include "platform/settings.h"
    for (int i = 0; i < 20; ++i)
#include "platform/settings.h"
        EXPECT_EQ(bytes[i], (i >= 2 && i < 18) ? 0 : 0xEE) << i;
#include "platform/settings.h"
    ClearBuffer(FarPtr{0xFFFF, 0xFFF0}, 64); // past 1 MiB: nothing
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// The monitor with the receiver card's tone feeding the ring and the fake card playing.
#include "platform/settings.h"
class MonitorTest : public SbTest {
#include "platform/settings.h"
  protected:
#include "platform/settings.h"
    void startMonitor(FakeBlaster::Options o, pcsim::MachineConfig config, double keyAt) {
#include "platform/settings.h"
        config.keys = {{keyAt, ' '}};
#include "platform/settings.h"
        start(o, config);
#include "platform/settings.h"
        settings = DefaultBlaster();
#include "platform/settings.h"
        ASSERT_EQ(InitCard(settings, true), SbOk);
#include "platform/settings.h"
        ring = DmaAlloc(RingBytes);
#include "platform/settings.h"
        ASSERT_FALSE(IsNil(ring));
#include "platform/settings.h"
        CaptureStyle = PlainRecorder;
#include "platform/settings.h"
        CurrentBank = 0;
#include "platform/settings.h"
        BankToWrite = 0;
#include "platform/settings.h"
        WriteIndex = 0;
#include "platform/settings.h"
        RealtimeMode = 1;
#include "platform/settings.h"
        RingBuffer = reinterpret_cast<uint16_t*>(dos::HostPointer(ring, RingBytes));
#include "platform/settings.h"
        ArmReceiver();
#include "platform/settings.h"
    }
#include "platform/settings.h"
    void stopMonitor() {
#include "platform/settings.h"
        StopPlayback(ring, RingBytes);
#include "platform/settings.h"
        DisarmReceiver();
#include "platform/settings.h"
        DmaFree(ring);
#include "platform/settings.h"
        EXPECT_EQ(dos::GetIntVec(0x0D), m->startVectors()[0x0D]) << "card vector restored";
#include "platform/settings.h"
        EXPECT_EQ(dos::GetIntVec(0x72), m->startVectors()[0x72]);
#include "platform/settings.h"
    }
#include "platform/settings.h"
    std::string screen() {
        return session->dos().screen.text();
    }
#include "platform/settings.h"
    static bool KeyStop() {
        return dos::KeyPressed();
    }
#include "platform/settings.h"

#include "platform/settings.h"
    static pcsim::MachineConfig Tone(std::string modifiers = {}) {
#include "platform/settings.h"
        pcsim::MachineConfig config;
#include "platform/settings.h"
        std::string error;
#include "platform/settings.h"
        auto s = pcsim::ParseSpdifSetting("tone:44100" + modifiers, error);
#include "platform/settings.h"
        EXPECT_TRUE(s) << error;
#include "platform/settings.h"
        config.spdif = *s;
#include "platform/settings.h"
        return config;
#include "platform/settings.h"
    }
#include "platform/settings.h"

#include "platform/settings.h"
    BlasterSettings settings;
#include "platform/settings.h"
    FarPtr ring{};
#include "platform/settings.h"
};
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(MonitorTest, StartPlaybackProgramsCardAndDma) {
#include "platform/settings.h"
    startMonitor({}, Tone(), 1.0);
#include "platform/settings.h"
    PortTrace trace(*m);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    ASSERT_TRUE(PlaybackRunning);
#include "platform/settings.h"
    EXPECT_EQ(card->bytes, (std::vector<uint8_t>{0xE1, 0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F}));
#include "platform/settings.h"
    EXPECT_EQ(card->mixer[0x32], 0xF8);
#include "platform/settings.h"
    EXPECT_EQ(card->mixer[0x33], 0xF8);
#include "platform/settings.h"
    Lines dma = trace.only("outb 00D");
#include "platform/settings.h"
    ASSERT_GE(dma.size(), 2u);
#include "platform/settings.h"
    EXPECT_EQ(dma.front(), "outb 00D4 05");
#include "platform/settings.h"
    EXPECT_EQ(dma.back(), "outb 00D4 01");
#include "platform/settings.h"
    EXPECT_EQ(dos::GetIntVec(0x0D), &CardInterrupt);
#include "platform/settings.h"
    EXPECT_EQ(RingHalf, 0) << "the capture has filled the ring once and starts again";
#include "platform/settings.h"
    EXPECT_EQ(SeenBlocks, BlockCount);
#include "platform/settings.h"
    MonitorLoop(&KeyStop);
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
    EXPECT_EQ(card->bytes.back(), 0xD9);
#include "platform/settings.h"
    EXPECT_FALSE(card->playing) << "the last block played out";
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// Card clock ahead of the source's: the handshake pauses it, each pause continued; the
#include "platform/settings.h"
// monitor ends on the key, at the next block.
#include "platform/settings.h"
TEST_F(MonitorTest, CardAheadIsHeldBack) {
#include "platform/settings.h"
    FakeBlaster::Options o;
#include "platform/settings.h"
    o.ppm = 100000; // 10 % fast
#include "platform/settings.h"
    startMonitor(o, Tone(), 3.0);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    MonitorLoop(&KeyStop);
#include "platform/settings.h"
    EXPECT_GE(m->now(), 3 * pcsim::Second);
#include "platform/settings.h"
    EXPECT_LT(m->now(), 3 * pcsim::Second + 100 * pcsim::Millisecond);
#include "platform/settings.h"
    int blocks = card->blocks;
#include "platform/settings.h"
    EXPECT_GT(card->pauses, 0);
#include "platform/settings.h"
    EXPECT_EQ(card->pauses, card->continues);
#include "platform/settings.h"
    // One block for each half of 2048 frames the source completed, the ring's first fill
#include "platform/settings.h"
    // included, but the one the card would play next: the card keeps to the source's clock,
#include "platform/settings.h"
    // not its own, which would make some 70.
#include "platform/settings.h"
    EXPECT_NEAR(blocks, 3.0 * 44100 / 2048 - 1.5, 1.5) << card->pauses << " pauses";
#include "platform/settings.h"
    EXPECT_EQ(screen().find("Data lost!"), std::string::npos);
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(MonitorTest, CardBehindIsNeverPaused) {
#include "platform/settings.h"
    FakeBlaster::Options o;
#include "platform/settings.h"
    o.ppm = -100;
#include "platform/settings.h"
    startMonitor(o, Tone(), 2.0);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    MonitorLoop(&KeyStop);
#include "platform/settings.h"
    EXPECT_LE(card->pauses, 1) << "at most the first block waits for the capture";
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
bool SlowDone;
#include "platform/settings.h"

#include "platform/settings.h"
// A stop test that takes two blocks' time once, after a second, as a main loop busy with
#include "platform/settings.h"
// other work.
#include "platform/settings.h"
bool SlowStop() {
#include "platform/settings.h"
    if (!SlowDone && pcsim::CurrentMachine().now() > pcsim::Second) {
#include "platform/settings.h"
        SlowDone = true;
#include "platform/settings.h"
        for (int i = 0; i < 100000; ++i)
#include "platform/settings.h"
            dos::PortInByte(0x80);
#include "platform/settings.h"
    }
#include "platform/settings.h"
    return dos::KeyPressed();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(MonitorTest, MissedBlockSaysDataLost) {
#include "platform/settings.h"
    startMonitor({}, Tone(), 2.0);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    SlowDone = false;
#include "platform/settings.h"
    MonitorLoop(&SlowStop);
#include "platform/settings.h"
    std::string text = screen();
#include "platform/settings.h"
    size_t first = text.find("Data lost!");
#include "platform/settings.h"
    EXPECT_NE(first, std::string::npos) << text;
#include "platform/settings.h"
    EXPECT_EQ(text.find("Data lost!", first + 1), std::string::npos) << "once: " << text;
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
struct FailureCase {
#include "platform/settings.h"
    const char* what;
#include "platform/settings.h"
    pcsim::MachineConfig config;
#include "platform/settings.h"
    FakeBlaster::Options card;
#include "platform/settings.h"
    int16_t irq, dma16;
#include "platform/settings.h"
    const char* message;
#include "platform/settings.h"
    bool playing;
#include "platform/settings.h"
};
#include "platform/settings.h"

#include "platform/settings.h"
// Every way the monitor cannot play ends it on the key, with one line saying why, and
#include "platform/settings.h"
// leaves no vector behind.
#include "platform/settings.h"
TEST_F(MonitorTest, EndsOnTheKeyWhateverFails) {
#include "platform/settings.h"
    FakeBlaster::Options wrongLine;
#include "platform/settings.h"
    wrongLine.irqLine = 7;
#include "platform/settings.h"
    pcsim::MachineConfig none = toolkit_test::QuietConfig();
#include "platform/settings.h"
    const FailureCase cases[] = {
#include "platform/settings.h"
        {"card on another line", Tone(), wrongLine, 5, 5, NoCardInterruptMessage, true},
#include "platform/settings.h"
        {"stream stops", Tone(",stop=1.5"), {}, 5, 5, NoSignalMessage, true},
#include "platform/settings.h"
        {"no stream", none, {}, 5, 5, NoSignalAtStartMessage, false},
#include "platform/settings.h"
        {"no interrupt line", Tone(), {}, NotGiven, 5, NoLineMessage, false},
#include "platform/settings.h"
        {"no 16-bit channel", Tone(), {}, 5, NotGiven, NoLineMessage, false},
#include "platform/settings.h"
    // Lines a Sound Blaster 16 cannot raise; 0 is the timer's (I10 reads as 16).
#include "platform/settings.h"
        {"line 0", Tone(), {}, 0, 5, NoLineMessage, false},
#include "platform/settings.h"
        {"line 3", Tone(), {}, 3, 5, NoLineMessage, false},
#include "platform/settings.h"
        {"line 9", Tone(), {}, 9, 5, NoLineMessage, false},
#include "platform/settings.h"
        {"line 16", Tone(), {}, 16, 5, NoLineMessage, false},
#include "platform/settings.h"
    };
#include "platform/settings.h"
    for (const FailureCase& c : cases) {
#include "platform/settings.h"
        ResetLibraryState();
#include "platform/settings.h"
        startMonitor(c.card, c.config, 4.0);
#include "platform/settings.h"
        CardSettings.Irq = c.irq;
#include "platform/settings.h"
        CardSettings.Dma16 = c.dma16;
#include "platform/settings.h"
        StartPlayback(ring, RingBytes);
#include "platform/settings.h"
        EXPECT_EQ(bool(PlaybackRunning), c.playing) << c.what;
#include "platform/settings.h"
        MonitorLoop(&KeyStop);
#include "platform/settings.h"
        EXPECT_GE(m->now(), 4 * pcsim::Second) << c.what;
#include "platform/settings.h"
        EXPECT_LT(m->now(), 4 * pcsim::Second + 100 * pcsim::Millisecond) << c.what;
#include "platform/settings.h"
        std::string text = screen();
#include "platform/settings.h"
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ":\n" << text;
#include "platform/settings.h"
        EXPECT_EQ(text.find("Data lost!"), std::string::npos) << c.what;
#include "platform/settings.h"
        stopMonitor();
#include "platform/settings.h"
        EXPECT_FALSE(card->playing && !card->paused) << c.what << ": the card is quiet";
#include "platform/settings.h"
        for (int v = 0; v < 256; ++v)
#include "platform/settings.h"
            EXPECT_EQ(m->vector(static_cast<uint8_t>(v)), m->startVectors()[v]) << c.what << v;
#include "platform/settings.h"
    }
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
FakeBlaster* ResumeCard;
#include "platform/settings.h"
int BlocksAtResume;
#include "platform/settings.h"

#include "platform/settings.h"
// The stream back after three seconds, as the capture would show it: the half the card
#include "platform/settings.h"
// waits for is complete.
#include "platform/settings.h"
bool ResumeStop() {
#include "platform/settings.h"
    if (BlocksAtResume < 0 && pcsim::CurrentMachine().now() > 3 * pcsim::Second) {
#include "platform/settings.h"
        BlocksAtResume = ResumeCard->blocks;
#include "platform/settings.h"
        RingHalf = PlayHalf;
#include "platform/settings.h"
    }
#include "platform/settings.h"
    return dos::KeyPressed();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
TEST_F(MonitorTest, StreamBackAfterAStopPlaysOn) {
#include "platform/settings.h"
    startMonitor({}, Tone(",stop=1.5"), 4.0);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    ResumeCard = card.get();
#include "platform/settings.h"
    BlocksAtResume = -1;
#include "platform/settings.h"
    MonitorLoop(&ResumeStop);
#include "platform/settings.h"
    EXPECT_NE(screen().find(NoSignalMessage), std::string::npos);
#include "platform/settings.h"
    ASSERT_GE(BlocksAtResume, 0);
#include "platform/settings.h"
    EXPECT_GT(card->continues, 0);
#include "platform/settings.h"
    EXPECT_GT(card->blocks, BlocksAtResume) << "the card played on after the stream came back";
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// A key while the monitor waits for a card that does not interrupt ends it at once.
#include "platform/settings.h"
TEST_F(MonitorTest, KeyWhileWaitingForSilentCard) {
#include "platform/settings.h"
    FakeBlaster::Options wrongLine;
#include "platform/settings.h"
    wrongLine.irqLine = 7;
#include "platform/settings.h"
    startMonitor(wrongLine, Tone(), 0.3);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    ASSERT_TRUE(PlaybackRunning);
#include "platform/settings.h"
    MonitorLoop(&KeyStop);
#include "platform/settings.h"
    EXPECT_LT(m->now(), 300 * pcsim::Millisecond + 100 * pcsim::Microsecond);
#include "platform/settings.h"
    EXPECT_FALSE(CardSilent) << "ended by the key, before the wait ran out";
#include "platform/settings.h"
    EXPECT_EQ(screen(), "");
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
    EXPECT_TRUE(CardSilent) << "the last block was waited for in vain";
#include "platform/settings.h"
    EXPECT_EQ(card->resets, 2) << "so the card was stopped by a reset";
#include "platform/settings.h"
    EXPECT_FALSE(card->playing);
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
FarPtr ExitRing;
#include "platform/settings.h"

#include "platform/settings.h"
// A program that fails with a run-time error while the card plays.
#include "platform/settings.h"
void FailWhilePlaying() {
#include "platform/settings.h"
    StartPlayback(ExitRing, RingBytes);
#include "platform/settings.h"
    EXPECT_TRUE(PlaybackRunning);
#include "platform/settings.h"
    dos::RaiseRunTimeError(101, "G:TEST.RAW");
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// Every way out stops the card and gives its vector back.
#include "platform/settings.h"
TEST_F(MonitorTest, RunTimeErrorStopsTheCard) {
#include "platform/settings.h"
    startMonitor({}, Tone(), 5.0);
#include "platform/settings.h"
    ExitRing = ring;
#include "platform/settings.h"
    EXPECT_EQ(session->run(&FailWhilePlaying), 101);
#include "platform/settings.h"
    EXPECT_TRUE(session->vectorReport().empty()) << session->vectorReport().front();
#include "platform/settings.h"
    EXPECT_EQ(card->resets, 2) << "the card was reset on the way out";
#include "platform/settings.h"
    EXPECT_FALSE(card->playing);
#include "platform/settings.h"
    EXPECT_FALSE(PlaybackRunning);
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
// A key before the ring is full does not keep the card from starting (the caller acts on
#include "platform/settings.h"
// the key or discards it); the monitor then ends on it at once.
#include "platform/settings.h"
TEST_F(MonitorTest, KeyDuringStart) {
#include "platform/settings.h"
    startMonitor({}, Tone(), 0.01);
#include "platform/settings.h"
    StartPlayback(ring, RingBytes);
#include "platform/settings.h"
    EXPECT_TRUE(PlaybackRunning);
#include "platform/settings.h"
    EXPECT_TRUE(card->playing);
#include "platform/settings.h"
    EXPECT_TRUE(dos::KeyPressed()) << "the key is left for the caller";
#include "platform/settings.h"
    MonitorLoop(&KeyStop);
#include "platform/settings.h"
    EXPECT_LT(m->now(), 300 * pcsim::Millisecond);
#include "platform/settings.h"
    stopMonitor();
#include "platform/settings.h"
    EXPECT_EQ(screen(), "");
#include "platform/settings.h"
}
#include "platform/settings.h"

#include "platform/settings.h"
} // namespace
