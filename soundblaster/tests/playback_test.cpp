#include "capture/receiver.h"
#include "platform/run/settings.h"
#include "soundblaster/tests/sb_fixture.h"

#include <string>

using namespace sb_test;
using dos::FarPtr;
using Lines = std::vector<std::string>;

namespace {

void Marker() {}

class IrqTest : public SbTest {
  protected:
    void TearDown() override {
        if (!m)
            return;
        for (int v : {0x0D, 0x0F, 0x72, 0x77, 0x0A})
            m->setVector(static_cast<uint8_t>(v), m->startVectors()[v]);
    }
};

TEST_F(IrqTest, SetHandlerVectorsAndMasks) {
    const struct {
        int16_t line;
        uint8_t vector;
        uint16_t maskPort;
        uint8_t bit;
    } cases[] = {{5, 0x0D, 0x21, 0x20},
                 {7, 0x0F, 0x21, 0x80},
                 {10, 0x72, 0xA1, 0x04},
                 {15, 0x77, 0xA1, 0x80},
                 {2, 0x0A, 0x21, 0x04}};
    for (const auto& c : cases) {
        start();
        dos::PortOutByte(c.maskPort, 0xFF);
        dos::InterruptHandler before = dos::GetIntVec(c.vector);
        EXPECT_EQ(IrqSetHandler(c.line, &Marker), before) << c.line;
        EXPECT_EQ(dos::GetIntVec(c.vector), &Marker) << c.line;
        EXPECT_EQ(dos::PortInByte(c.maskPort), 0xFF & ~c.bit) << c.line << ": only its bit clear";
        EXPECT_TRUE(m->interruptFlag());
        // A nil handler leaves the line masked.
        EXPECT_EQ(IrqSetHandler(c.line, nullptr), &Marker) << c.line;
        EXPECT_EQ(dos::PortInByte(c.maskPort), 0xFF) << c.line;
        IrqSetHandler(c.line, before);
    }
}

TEST_F(IrqTest, LineOutsideThePairTouchesNothing) {
    start();
    PortTrace trace(*m);
    for (int16_t line : {NotGiven, int16_t(16), int16_t(0x7FFF)})
        EXPECT_EQ(IrqSetHandler(line, &Marker), nullptr) << line;
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(IrqTest, EndOfInterrupt) {
    start();
    const struct {
        int16_t line;
        Lines writes;
    } cases[] = {{10, {"outb 00A0 20", "outb 0020 20"}},
                 {8, {"outb 00A0 20", "outb 0020 20"}},
                 {5, {"outb 0020 20"}},
                 {7, {"outb 0020 20"}}};
    for (const auto& c : cases) {
        PortTrace trace(*m);
        IrqEndOfInterrupt(c.line);
        EXPECT_EQ(trace.lines(), c.writes) << c.line;
    }
}

// The card interrupt through its vector: what it reads to acknowledge, in which order.
TEST_F(IrqTest, CardInterruptAcknowledgesAsTheStatusSays) {
    const struct {
        uint16_t version;
        bool p8, p16, mpu;
        Lines ins;
    } cases[] = {
        {0x0405, true, true, false, {"inb 0225", "inb 022E", "inb 022F"}},
        {0x0405, false, true, false, {"inb 0225", "inb 022F"}},
        {0x0405, true, true, true, {"inb 0225", "inb 022E", "inb 022F", "inb 0330"}},
        {0x0405, false, false, false, {"inb 0225"}},
        {0x0302, true, true, true, {"inb 022E"}}, // older DSP: no mixer status
    };
    static std::vector<uint8_t> statuses;
    for (const auto& c : cases) {
        ResetBlasterLibrary();
        start();
        CardSettings = DefaultBlaster();
        CardSettings.DspVersion = c.version;
        MixerSettings = CardSettings;
        statuses.clear();
        StatusHandler = [](uint8_t s) { statuses.push_back(s); };
        HookCardIrq();
        card->pending8 = c.p8;
        card->pending16 = c.p16;
        card->pendingMpu = c.mpu;
        PortTrace trace(*m);
        m->irq(5).pulse();
        dos::PortInByte(0x80);
        Lines ins;
        for (const std::string& l : trace.only("in"))
            if (l.substr(0, 10) != "inb 0080 F" && l.rfind("inb 0021", 0) != 0)
                ins.push_back(l.substr(0, 8));
        EXPECT_EQ(ins, c.ins) << std::hex << c.version;
        EXPECT_EQ(trace.only("out").back(), "outb 0020 20") << "its end of interrupt";
        EXPECT_EQ(BlockCount, 1);
        EXPECT_EQ(statuses.size(), c.version >= 0x0400 ? 1u : 0u);
        EXPECT_EQ(m->masterPic().isr(), 0);
        UnhookCardIrq();
        EXPECT_EQ(dos::GetIntVec(0x0D), m->startVectors()[0x0D]);
    }
}

TEST_F(IrqTest, WaitNextBlockTellsMissedBlocks) {
    start();
    CardSettings = DefaultBlaster();
    CardSettings.DspVersion = 0x0405;
    MixerSettings = CardSettings;
    HookCardIrq();
    auto interrupt = [this] {
        card->pending16 = true;
        m->irq(5).pulse();
        dos::PortInByte(0x80);
    };
    MarkBlocks();
    // One interrupt while the caller waits: no loss.
    static FakeBlaster* fake;
    static pcsim::Machine* machine;
    fake = card.get();
    machine = m;
    static int idleCalls;
    idleCalls = 0;
    auto raiseOnIdle = [](int32_t argument) {
        EXPECT_EQ(argument, 77);
        if (++idleCalls == 3) {
            fake->pending16 = true;
            machine->irq(5).pulse();
        }
    };
    EXPECT_FALSE(WaitNextBlock(raiseOnIdle, 77)) << "right after MarkBlocks";
    EXPECT_EQ(idleCalls, 3) << "the idle routine runs while it waits";
    EXPECT_EQ(BlockCount, 1);
    EXPECT_EQ(SeenBlocks, 0);
    idleCalls = 2;
    EXPECT_FALSE(WaitNextBlock(raiseOnIdle, 77)) << "back in time for the next block";
    interrupt(); // a block that came and went while the caller was busy
    idleCalls = 2;
    EXPECT_TRUE(WaitNextBlock(raiseOnIdle, 77)) << "two interrupts since the last call";
    EXPECT_EQ(BlockCount, 4);
    EXPECT_EQ(SeenBlocks, 3);
    EXPECT_FALSE(CardSilent);
    // No interrupt at all: the wait ends and says so.
    pcsim::Time before = m->now();
    EXPECT_FALSE(WaitNextBlock(&NoBlockRoutine, 0));
    EXPECT_TRUE(CardSilent);
    EXPECT_GT(m->now() - before, 500 * pcsim::Millisecond);
    EXPECT_LT(m->now() - before, 700 * pcsim::Millisecond);
    UnhookCardIrq();
}

TEST(ClearBuffer, ClearsExactlyCount) {
    auto session = toolkit_test::MakeSession();
    uint8_t* bytes = dos::HostPointer(FarPtr{0x3000, 0}, 20);
    std::fill(bytes, bytes + 20, 0xEE);
    ClearBuffer(FarPtr{0x3000, 2}, 16);
    ClearBuffer(FarPtr{0x3000, 0}, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(bytes[i], (i >= 2 && i < 18) ? 0 : 0xEE) << i;
    ClearBuffer(FarPtr{0xFFFF, 0xFFF0}, 64); // past 1 MiB: nothing
}

// The monitor with the receiver card's tone feeding the ring and the fake card playing.
class MonitorTest : public SbTest {
  protected:
    void startMonitor(FakeBlaster::Options o, pcsim::MachineConfig config, double keyAt) {
        config.keys = {{keyAt, ' '}};
        start(o, config);
        settings = DefaultBlaster();
        ASSERT_EQ(InitCard(settings, true), SbOk);
        ring = DmaAlloc(RingBytes);
        ASSERT_FALSE(IsNil(ring));
        CaptureStyle = PlainRecorder;
        CurrentBank = 0;
        BankToWrite = 0;
        WriteIndex = 0;
        RealtimeMode = 1;
        RingBuffer = reinterpret_cast<uint16_t*>(dos::HostPointer(ring, RingBytes));
        ArmReceiver();
    }
    void stopMonitor() {
        StopPlayback(ring, RingBytes);
        DisarmReceiver();
        DmaFree(ring);
        EXPECT_EQ(dos::GetIntVec(0x0D), m->startVectors()[0x0D]) << "card vector restored";
        EXPECT_EQ(dos::GetIntVec(0x72), m->startVectors()[0x72]);
    }
    std::string screen() { return session->dos().screen.text(); }
    static bool KeyStop() { return dos::KeyPressed(); }

    static pcsim::MachineConfig Tone(std::string modifiers = {}) {
        pcsim::MachineConfig config;
        std::string error;
        auto s = pcsim::ParseSpdifSetting("tone:44100" + modifiers, error);
        EXPECT_TRUE(s) << error;
        config.spdif = *s;
        return config;
    }

    BlasterSettings settings;
    FarPtr ring{};
};

TEST_F(MonitorTest, StartPlaybackProgramsCardAndDma) {
    startMonitor({}, Tone(), 1.0);
    PortTrace trace(*m);
    StartPlayback(ring, RingBytes);
    ASSERT_TRUE(PlaybackRunning);
    EXPECT_EQ(card->bytes, (std::vector<uint8_t>{0xE1, 0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x0F}));
    EXPECT_EQ(card->mixer[0x32], 0xF8);
    EXPECT_EQ(card->mixer[0x33], 0xF8);
    Lines dma = trace.only("outb 00D");
    ASSERT_GE(dma.size(), 2u);
    EXPECT_EQ(dma.front(), "outb 00D4 05");
    EXPECT_EQ(dma.back(), "outb 00D4 01");
    EXPECT_EQ(dos::GetIntVec(0x0D), &CardInterrupt);
    EXPECT_EQ(RingHalf, 0) << "the capture has filled the ring once and starts again";
    EXPECT_EQ(SeenBlocks, BlockCount);
    MonitorLoop(&KeyStop);
    stopMonitor();
    EXPECT_EQ(card->bytes.back(), 0xD9);
    EXPECT_FALSE(card->playing) << "the last block played out";
}

// Card clock ahead of the source's: the handshake pauses it, each pause continued; the
// monitor ends on the key, at the next block.
TEST_F(MonitorTest, CardAheadIsHeldBack) {
    FakeBlaster::Options o;
    o.ppm = 100000; // 10 % fast
    startMonitor(o, Tone(), 3.0);
    StartPlayback(ring, RingBytes);
    MonitorLoop(&KeyStop);
    EXPECT_GE(m->now(), 3 * pcsim::Second);
    EXPECT_LT(m->now(), 3 * pcsim::Second + 100 * pcsim::Millisecond);
    int blocks = card->blocks;
    EXPECT_GT(card->pauses, 0);
    EXPECT_EQ(card->pauses, card->continues);
    // One block for each half of 2048 frames the source completed, the ring's first fill
    // included, but the one the card would play next: the card keeps to the source's clock,
    // not its own, which would make some 70.
    EXPECT_NEAR(blocks, 3.0 * 44100 / 2048 - 1.5, 1.5) << card->pauses << " pauses";
    EXPECT_EQ(screen().find("Data lost!"), std::string::npos);
    stopMonitor();
}

TEST_F(MonitorTest, CardBehindIsNeverPaused) {
    FakeBlaster::Options o;
    o.ppm = -100;
    startMonitor(o, Tone(), 2.0);
    StartPlayback(ring, RingBytes);
    MonitorLoop(&KeyStop);
    EXPECT_LE(card->pauses, 1) << "at most the first block waits for the capture";
    stopMonitor();
}

bool SlowDone;

// A stop test that takes two blocks' time once, after a second, as a main loop busy with
// other work.
bool SlowStop() {
    if (!SlowDone && pcsim::CurrentMachine().now() > pcsim::Second) {
        SlowDone = true;
        for (int i = 0; i < 100000; ++i)
            dos::PortInByte(0x80);
    }
    return dos::KeyPressed();
}

TEST_F(MonitorTest, MissedBlockSaysDataLost) {
    startMonitor({}, Tone(), 2.0);
    StartPlayback(ring, RingBytes);
    SlowDone = false;
    MonitorLoop(&SlowStop);
    std::string text = screen();
    size_t first = text.find("Data lost!");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Data lost!", first + 1), std::string::npos) << "once: " << text;
    stopMonitor();
}

struct FailureCase {
    const char* what;
    pcsim::MachineConfig config;
    FakeBlaster::Options card;
    int16_t irq, dma16;
    const char* message;
    bool playing;
};

// Every way the monitor cannot play ends it on the key, with one line saying why, and
// leaves no vector behind.
TEST_F(MonitorTest, EndsOnTheKeyWhateverFails) {
    FakeBlaster::Options wrongLine;
    wrongLine.irqLine = 7;
    pcsim::MachineConfig none = toolkit_test::QuietConfig();
    const FailureCase cases[] = {
        {"card on another line", Tone(), wrongLine, 5, 5, NoCardInterruptMessage, true},
        {"stream stops", Tone(",stop=1.5"), {}, 5, 5, NoSignalMessage, true},
        {"no stream", none, {}, 5, 5, NoSignalAtStartMessage, false},
        {"no interrupt line", Tone(), {}, NotGiven, 5, NoLineMessage, false},
        {"no 16-bit channel", Tone(), {}, 5, NotGiven, NoLineMessage, false},
        // Lines a Sound Blaster 16 cannot raise; 0 is the timer's (I10 reads as 16).
        {"line 0", Tone(), {}, 0, 5, NoLineMessage, false},
        {"line 3", Tone(), {}, 3, 5, NoLineMessage, false},
        {"line 9", Tone(), {}, 9, 5, NoLineMessage, false},
        {"line 16", Tone(), {}, 16, 5, NoLineMessage, false},
    };
    for (const FailureCase& c : cases) {
        ResetBlasterLibrary();
        startMonitor(c.card, c.config, 4.0);
        CardSettings.Irq = c.irq;
        CardSettings.Dma16 = c.dma16;
        StartPlayback(ring, RingBytes);
        EXPECT_EQ(bool(PlaybackRunning), c.playing) << c.what;
        MonitorLoop(&KeyStop);
        EXPECT_GE(m->now(), 4 * pcsim::Second) << c.what;
        EXPECT_LT(m->now(), 4 * pcsim::Second + 100 * pcsim::Millisecond) << c.what;
        std::string text = screen();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ":\n" << text;
        EXPECT_EQ(text.find("Data lost!"), std::string::npos) << c.what;
        stopMonitor();
        EXPECT_FALSE(card->playing && !card->paused) << c.what << ": the card is quiet";
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(m->vector(static_cast<uint8_t>(v)), m->startVectors()[v]) << c.what << v;
    }
}

FakeBlaster* ResumeCard;
int BlocksAtResume;

// The stream back after three seconds, as the capture would show it: the half the card
// waits for is complete.
bool ResumeStop() {
    if (BlocksAtResume < 0 && pcsim::CurrentMachine().now() > 3 * pcsim::Second) {
        BlocksAtResume = ResumeCard->blocks;
        RingHalf = PlayHalf;
    }
    return dos::KeyPressed();
}

TEST_F(MonitorTest, StreamBackAfterAStopPlaysOn) {
    startMonitor({}, Tone(",stop=1.5"), 4.0);
    StartPlayback(ring, RingBytes);
    ResumeCard = card.get();
    BlocksAtResume = -1;
    MonitorLoop(&ResumeStop);
    EXPECT_NE(screen().find(NoSignalMessage), std::string::npos);
    ASSERT_GE(BlocksAtResume, 0);
    EXPECT_GT(card->continues, 0);
    EXPECT_GT(card->blocks, BlocksAtResume) << "the card played on after the stream came back";
    stopMonitor();
}

// A key while the monitor waits for a card that does not interrupt ends it at once.
TEST_F(MonitorTest, KeyWhileWaitingForSilentCard) {
    FakeBlaster::Options wrongLine;
    wrongLine.irqLine = 7;
    startMonitor(wrongLine, Tone(), 0.3);
    StartPlayback(ring, RingBytes);
    ASSERT_TRUE(PlaybackRunning);
    MonitorLoop(&KeyStop);
    EXPECT_LT(m->now(), 300 * pcsim::Millisecond + 100 * pcsim::Microsecond);
    EXPECT_FALSE(CardSilent) << "ended by the key, before the wait ran out";
    EXPECT_EQ(screen(), "");
    stopMonitor();
    EXPECT_TRUE(CardSilent) << "the last block was waited for in vain";
    EXPECT_EQ(card->resets, 2) << "so the card was stopped by a reset";
    EXPECT_FALSE(card->playing);
}

FarPtr ExitRing;

// A program that fails with a run-time error while the card plays.
void FailWhilePlaying() {
    StartPlayback(ExitRing, RingBytes);
    EXPECT_TRUE(PlaybackRunning);
    dos::RaiseRunTimeError(101, "G:TEST.RAW");
}

// Every way out stops the card and gives its vector back.
TEST_F(MonitorTest, RunTimeErrorStopsTheCard) {
    startMonitor({}, Tone(), 5.0);
    ExitRing = ring;
    EXPECT_EQ(session->run(&FailWhilePlaying), 101);
    EXPECT_TRUE(session->vectorReport().empty()) << session->vectorReport().front();
    EXPECT_EQ(card->resets, 2) << "the card was reset on the way out";
    EXPECT_FALSE(card->playing);
    EXPECT_FALSE(PlaybackRunning);
}

// A key before the ring is full does not keep the card from starting (the caller acts on
// the key or discards it); the monitor then ends on it at once.
TEST_F(MonitorTest, KeyDuringStart) {
    startMonitor({}, Tone(), 0.01);
    StartPlayback(ring, RingBytes);
    EXPECT_TRUE(PlaybackRunning);
    EXPECT_TRUE(card->playing);
    EXPECT_TRUE(dos::KeyPressed()) << "the key is left for the caller";
    MonitorLoop(&KeyStop);
    EXPECT_LT(m->now(), 300 * pcsim::Millisecond);
    stopMonitor();
    EXPECT_EQ(screen(), "");
}

} // namespace
