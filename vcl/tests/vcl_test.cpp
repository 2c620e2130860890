// The class library: dispatch of handler errors and program ends, Format, the DOS-call
// entry, the file stream, the media player and the wave-output setting.
#include "vcl/controls.h"
#include "vcl/dos_call.h"
#include "vcl/forms.h"
#include "vcl/mplayer.h"

#include "platform/dos/state.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks the class library against a simulated PC whose drive C is a temporary host folder and
// whose wave output is a file in it, so that results can be read back as plain host files. The
// fixture builds the session and then the application, and its box hook collects messages in a
// vector where a real box would wait for an answer. Clicks go through the window system to reach
// the dispatch guard, while direct calls let exceptions come straight to the test. The wave
// helpers write and read files with a 44-byte header.
struct Box {
    vcl::BoxKind kind;
    std::string text;
};

class VclTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pcsim::MachineConfig config = toolkit_test::QuietConfig();
        config.drives = {{'C', folder.string()}};
        config.waveOut = {pcsim::AudioOutSetting::Kind::Wav, (folder / "sink.wav").string()};
        session = toolkit_test::MakeSession(config);
        application = std::make_unique<vcl::TApplication>();
        application->SetBoxHook([this](vcl::BoxKind kind, const std::string& text) {
            boxes.push_back({kind, text});
        });
    }
    void TearDown() override {
        // The application goes first: its end lets go of the run's wave output, which is static
        // and would otherwise carry over into the next test. The box hook also dies here, while
        // the vector it fills still exists.
        application.reset();
        session.reset();
    }
    toolkit_test::TempFolder scratch; // removed with the fixture
    // Initialised from scratch, so it has to stay declared after it.
    fs::path folder = scratch.path();
    std::unique_ptr<pcsim::Session> session;
    std::unique_ptr<vcl::TApplication> application;
    std::vector<Box> boxes;
};

TEST_F(VclTest, HandlerErrorsGoToTheErrorBoxAndTheProgramGoesOn) {
    vcl::TForm form;
    auto* button = new vcl::TButton(&form);
    button->SetBounds(0, 0, 80, 30);
    int clicks = 0;
    button->OnClick = [&] {
        // Counted before the raise, because the handler does not get past the next line.
        ++clicks;
        dos::RaiseRunTimeError(101, "C:\\X.WAV");
    };
    form.show();
    QTest::mouseClick(button, Qt::LeftButton);
    // The second click shows that the first error left the button and the dispatch working.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, vcl::BoxKind::Error);
    EXPECT_EQ(boxes[0].text, "Run-time error 101: disk write error (C:\\X.WAV)");
    EXPECT_FALSE(application->Terminated());
    EXPECT_NO_THROW(application->ProcessMessages());
}

TEST_F(VclTest, HaltInAHandlerEndsTheLoopAndGoesOnAfterIt) {
    vcl::TForm form;
    auto* button = new vcl::TButton(&form);
    button->SetBounds(0, 0, 80, 30);
    // The halt is thrown inside the click, caught by the dispatch guard and kept as the pending
    // end until a message call outside Qt can raise it again.
    button->OnClick = [] { dos::Halt(7); };
    form.show();
    QTest::mouseClick(button, Qt::LeftButton); // returns: nothing escapes into Qt
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(application->Terminated());
    EXPECT_TRUE(application->ProgramEndPending());
    // A try block rather than EXPECT_THROW, so that the exit code carried by the request can be
    // checked too.
    try {
        application->ProcessMessages();
        ADD_FAILURE() << "the halt did not come back out of the message processing";
    } catch (const dos::HaltRequest& h) {
        EXPECT_EQ(h.code, 7);
    }
    // Raising the end again also clears it, so one halt is not delivered twice.
    EXPECT_FALSE(application->ProgramEndPending());
}

TEST_F(VclTest, FormatTable) {
    struct Case {
        const char* format;
        std::vector<vcl::FormatArg> args;
        const char* expected;
    };
    // 126976 does not fit in 16 bits, and 4294963200 (2^32 - 4096) would print as -4096 if it were
    // cut to a signed 32-bit value.
    const Case cases[] = {
        {"%d%%", {int64_t{12}}, "12%"},
        {"%d%%", {int64_t{-41}}, "-41%"},
        {"%d", {int64_t{126976}}, "126976"},
        {"%d", {int64_t{4294963200}}, "4294963200"},
        {"Cannot create file %s", {std::string("C:\\A.WAV")}, "Cannot create file C:\\A.WAV"},
        {"100%%", {}, "100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vcl::Format(c.format, c.args), c.expected) << c.format;
    // A missing argument and one of the wrong type both raise, rather than printing something made
    // up.
    EXPECT_THROW(vcl::Format("%d", {}), vcl::Exception);
    EXPECT_THROW(vcl::Format("%d", {std::string("x")}), vcl::Exception);
}

// Only its address matters: the vector test stores it and compares it.
void SomeHandler() {}

TEST_F(VclTest, DosCallSetsAndGetsVectorsOfTheSimulatedPc) {
    vcl::DosCallRegisters r;
    // AH 35h reads a vector and 25h sets it, with the number in AL. AL is set once, so the later
    // calls also rely on it coming back unchanged.
    r.ah = 0x35;
    r.al = 0x72;
    vcl::DOS3Call(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.handler, session->machine().vector(0x72));
    dos::InterruptHandler saved = r.handler;

    r.ah = 0x25;
    r.handler = &SomeHandler;
    vcl::DOS3Call(r);
    EXPECT_EQ(session->machine().vector(0x72), &SomeHandler);

    r.ah = 0x35;
    // Cleared so that the check below proves the call filled it in, and does not just see the
    // value left from the set.
    r.handler = nullptr;
    vcl::DOS3Call(r);
    EXPECT_EQ(r.handler, &SomeHandler);

    r.ah = 0x25;
    r.handler = saved;
    vcl::DOS3Call(r);
    EXPECT_EQ(session->machine().vector(0x72), saved);

    // A function the entry does not know: carry is set and AX holds DOS error 1, invalid function.
    r.ah = 0x99;
    vcl::DOS3Call(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax(), 1);
}

TEST_F(VclTest, FileStreamCreatesWritesAndTellsItsPosition) {
    {
        vcl::TFileStream s("C:\\OUT.BIN", vcl::fmCreate);
        const char data[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(s.Write(data, 5), 5u);
        EXPECT_EQ(s.Position(), 5u);
    }
    // Read after the block has closed the stream, so the size on the host is final.
    EXPECT_EQ(fs::file_size(folder / "OUT.BIN"), 5u);
    try {
        vcl::TFileStream s("C:\\NOWHERE\\OUT.BIN", vcl::fmCreate);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const vcl::EFCreateError& e) {
        // The message gives the DOS name as the caller wrote it, not the host path.
        EXPECT_STREQ(e.what(), "Cannot create file C:\\NOWHERE\\OUT.BIN");
    }
}

// Writes the header byte by byte, least significant first. The RIFF size counts what follows its
// own field: 4 samples are 8 bytes, so it is 44. With pcm16 false only the bits per sample change,
// to 8, which is enough for the player to refuse the file.
void WriteWave(const fs::path& path, const std::vector<int16_t>& samples, bool pcm16 = true) {
    std::ofstream out(path, std::ios::binary);
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        out.put(static_cast<char>(v));
        out.put(static_cast<char>(v >> 8));
    };
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    le32(36 + bytes);
    out.write("WAVEfmt ", 8);
    le32(16);
    le16(1);
    le16(2);
    le32(44100);
    le32(176400);
    le16(4);
    le16(pcm16 ? 16 : 8);
    out.write("data", 4);
    le32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Takes the header to be exactly 44 bytes. A missing or shorter file gives an empty vector, and an
// odd last byte is dropped.
std::vector<int16_t> WaveSamples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples;
    if (data.size() < 44)
        return samples;
    samples.resize((data.size() - 44) / 2);
    std::memcpy(samples.data(), data.data() + 44, samples.size() * 2);
    return samples;
}

TEST_F(VclTest, MediaPlayerPlaysTheWholeFileToTheWaveOutput) {
    std::vector<int16_t> samples;
    // The cast wraps into 16 bits, and as 37 is odd no value repeats within the 20000, so a lost,
    // doubled or swapped chunk shows. They make 10000 frames: four chunks of 2048 and one of 1808.
    for (int i = 0; i < 20000; ++i)
        samples.push_back(static_cast<int16_t>(i * 37 - 9000));
    WriteWave(folder / "PLAY.WAV", samples);
    vcl::TForm form;
    auto* player = new vcl::TMediaPlayer(&form);
    // Three buttons 28 apart and 29 wide end at 85. The bounds come before the visible set because
    // the layout takes the buttons' height from the player.
    player->SetBounds(0, 0, 85, 30);
    player->SetVisibleButtons({vcl::btPlay, vcl::btPause, vcl::btStop});
    EXPECT_FALSE(player->Button(vcl::btPlay)->isEnabled()); // not open
    form.show();
    auto centre = [&] {
        QImage image = player->Button(vcl::btPlay)->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2).lightness();
    };
    const int disabledLook = centre();
    player->FileName = "C:\\play.wav";
    player->Open();
    EXPECT_TRUE(player->Button(vcl::btPlay)->isEnabled());
    // Black when it can act, mid grey when it cannot (the style's own dimming is too dark
    // to tell at a glance).
    EXPECT_LT(centre(), 30);
    EXPECT_GE(disabledLook, 120) << "a button that cannot act looks as one that can";
    EXPECT_FALSE(player->Button(vcl::btEject)->isVisibleTo(player));
    QTest::mouseClick(player->Button(vcl::btPlay), Qt::LeftButton);
    player->WaitUntilPlayed();
    // At the end the position equals the frame count, which counts as stopped, not paused.
    EXPECT_EQ(player->Mode(), vcl::mpStopped);
    player->Close();
    EXPECT_EQ(WaveSamples(folder / "sink.wav"), samples);

    // A file cut short of its declared data plays its whole frames, after the first
    // playback: the run's output keeps every playback, also over a new Open.
    fs::resize_file(folder / "PLAY.WAV", 44 + 4 * 1000 + 2);
    // The file now holds 4002 data bytes, though its header still declares 40000: 1000 whole
    // frames, with the odd 2 bytes left out.
    player->Open();
    player->Play();
    player->WaitUntilPlayed();
    player->Close();
    std::vector<int16_t> both = samples;
    // 1000 stereo frames are 2000 samples.
    both.insert(both.end(), samples.begin(), samples.begin() + 2000);
    EXPECT_EQ(WaveSamples(folder / "sink.wav"), both);
}

// A wav: output that is the file to play, under its name or another, is refused: the
// player does not open, and the file stays as it was.
TEST_F(VclTest, MediaPlayerNeverWritesIntoTheFileItPlays) {
    std::vector<int16_t> samples(4000, 1234);
    WriteWave(folder / "PLAY.WAV", samples);
    // Both links lead to the same file on the host, and the player compares file identity rather
    // than names.
    fs::create_hard_link(folder / "PLAY.WAV", folder / "ALIAS.WAV");
    fs::create_symlink(folder / "PLAY.WAV", folder / "LINK.WAV");
    const std::string before = [&] {
        std::ifstream in(folder / "PLAY.WAV", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    for (const char* output : {"PLAY.WAV", "ALIAS.WAV", "LINK.WAV"}) {
        SCOPED_TRACE(output);
        // Replaces the fixture's session with one whose output is the file to play, in the same
        // order as TearDown.
        application.reset();
        session.reset();
        pcsim::MachineConfig config = toolkit_test::QuietConfig();
        config.drives = {{'C', folder.string()}};
        const std::string target = (folder / output).string();
        config.waveOut = {pcsim::AudioOutSetting::Kind::Wav, target};
        session = toolkit_test::MakeSession(config);
        application = std::make_unique<vcl::TApplication>();
        vcl::TMediaPlayer player(nullptr);
        player.FileName = "C:\\PLAY.WAV";
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const vcl::EMCIDeviceError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The wave-audio device's output is the file to play, which it would "
                      "destroy: PCSIM_WAVEOUT=wav:" +
                          target);
        }
        EXPECT_FALSE(player.IsOpen());
        std::ifstream in(folder / "PLAY.WAV", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), before);
    }
}

TEST_F(VclTest, MediaPlayerOpenFailsWithTheDeviceError) {
    WriteWave(folder / "EIGHT.WAV", {1, 2, 3, 4}, false);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // player looks.
    std::ofstream(folder / "TEXT.WAV") << "not a wave file";
    // One player serves all three names, so a failed Open must also leave it fit for the next try.
    vcl::TMediaPlayer player(nullptr);
    for (const char* name : {"C:\\MISSING.WAV", "C:\\EIGHT.WAV", "C:\\TEXT.WAV"}) {
        player.FileName = name;
        EXPECT_THROW(player.Open(), vcl::EMCIDeviceError) << name;
        EXPECT_FALSE(player.IsOpen()) << name;
    }
}

TEST(WaveOutSetting, BadValueIsOneLineNamingTheVariable) {
    pcsim::ConfigError error;
    EXPECT_FALSE(pcsim::ReadConfig({"PCSIM_WAVEOUT=speaker"}, error));
    EXPECT_EQ(error.variable, "PCSIM_WAVEOUT");
    EXPECT_EQ(error.line().find('\n'), std::string::npos);
    auto config = pcsim::ReadConfig({"PCSIM_WAVEOUT=wav:/tmp/x.wav"}, error);
    // Fatal checks, since the lines below dereference both values.
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->waveOut);
    EXPECT_EQ(config->waveOut->kind, pcsim::AudioOutSetting::Kind::Wav);
    EXPECT_EQ(config->waveOut->target, "/tmp/x.wav");
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The guarded class, not plain QApplication, and alive for the whole run, as widgets cannot
    // exist without it.
    vcl::QtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
