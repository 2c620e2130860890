// TORMIXEL in the test process: the window against its design, the save dialog driven as a
// person would, recordings stopped by Record and by Exit, the load figure, a short write,
// the media player on the new file.
#include "windows-recorder/tormixel.h"

#include "capture/receiver.h"
#include "platform/dos/state.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Runs the real form in this process on a simulated machine and checks the files, labels and boxes
// that recordings leave behind. SetUp writes a six-second source of numbered frames and maps drive
// C to a scratch folder; a test may then change config before Start builds the session,
// application and form and answers the save dialog from a timer. A recording runs inside the click
// on Record, so timers firing in its message processing play the user who stops it. TearDown
// destroys the form before the machine and checks that the interrupt vector was given back.
constexpr int SourceFrames = 6 * 44100;

// Left word of frame i is i mod 65536, the right word a second counter: every run of a few
// words finds its place in the source.
uint16_t SourceWord(size_t word) {
    size_t frame = word / 2;
    // Word 4 is the left word of frame 2 and holds 2; word 5 is its right word and holds 2 * 7 + 3
    // = 17.
    return word % 2 == 0 ? static_cast<uint16_t>(frame) : static_cast<uint16_t>(frame * 7 + 3);
}

// Reads a little-endian header field: the bytes 44 AC 00 00 give 0xAC44, which is 44100. The top
// byte is widened to unsigned before its shift, since a set high bit would not fit an int. There
// is no bounds check, so callers assert the file's size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A file that is missing or cannot be opened comes back as an empty vector, so it shows up as a
// failed size check in the test and not as an exception.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class TormixelTest : public ::testing::Test {
  protected:
    // Drive C is the folder rec, so a program path such as C:\take.wav is rec/take.wav on the
    // host. The source and the player's output lie outside it, which lets tests expect rec to be
    // empty when nothing was recorded.
    void SetUp() override {
        fs::create_directories(folder / "rec");
        std::ofstream raw(folder / "source.raw", std::ios::binary);
        for (size_t w = 0; w < 2 * SourceFrames; ++w) {
            uint16_t v = SourceWord(w);
            // Low byte first, left word before right: the raw source has the same sample layout as
            // the WAV files compared with it.
            raw.put(static_cast<char>(v & 0xFF));
            raw.put(static_cast<char>(v >> 8));
        }
        config = toolkit_test::QuietConfig();
        config.spdif.kind = pcsim::SpdifSetting::Kind::Raw;
        config.spdif.path = (folder / "source.raw").string();
        config.spdif.rate = 44100;
        config.drives = {{'C', (folder / "rec").string()}};
        config.waveOut = {pcsim::AudioOutSetting::Kind::Wav, (folder / "sink.wav").string()};
    }
    void TearDown() override {
        // The driver's timer calls back into this fixture, so it goes before the objects it works
        // with.
        dialogDriver.reset();
        application.reset(); // FormDestroy
        // Null when the test has already taken its session down, as the full-disk test does after
        // each case.
        if (session) {
            // This has to wait until the form is gone, because destroying it is what disarms the
            // card, and has to come before the session goes, because the machine holds the
            // vectors.
            EXPECT_EQ(session->machine().vector(ReceiverVector),
                      session->machine().startVectors()[ReceiverVector])
                << "vector 0x72 left to the program";
        }
        session.reset();
        // A quit request of this test leaves Qt's quit flag set; one pass of the main loop
        // clears it for the next test's modal loops.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // The program up to its idle window: form created, shown, the dialog answered with
    // `answer` (a host path), or cancelled when it is empty.
    void Start(const std::string& answer) {
        // The session is made from config as it stands now, so a test sets its disk, source or
        // output options before calling Start.
        session = toolkit_test::MakeSession(config);
        ASSERT_TRUE(session);
        application = std::make_unique<vcl::TApplication>();
        // Collects the texts of the application's own boxes, which tests then count and compare.
        // The dialog's questions are gathered apart, in prompts.
        application->SetBoxHook(
            [this](vcl::BoxKind, const std::string& text) { boxes.push_back(text); });
        dialogDriver = std::make_unique<QTimer>();
        dialogDriver->setInterval(5);
        // The answer is captured by value because the timer goes on running after Start has
        // returned and its parameter is gone.
        QObject::connect(dialogDriver.get(), &QTimer::timeout, [this, answer] {
            // The dialog runs a modal loop inside the form's activation, so Start cannot answer it
            // in line; the timer polls for whichever modal window is on top, a question of the
            // dialog before the dialog itself.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                prompts.push_back(box->text().toStdString());
                // Questions are agreed to, so creating a new file or replacing an old one goes
                // ahead; a box without a Yes button is just closed.
                box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click()
                                              : box->accept();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialogTitle = dialog->windowTitle().toStdString();
                if (answer.empty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(QString::fromStdString(answer));
                    // Queued: the prompts that accept() opens need this timer free.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                }
            }
        });
        dialogDriver->start();
        application->CreateForm(SPDIFForm);
        form = SPDIFForm;
        form->show();
        bool settled =
            QTest::qWaitFor([this] { return form->DestinationLabel->Caption() != "??"; }, 10000);
        ASSERT_TRUE(settled) << "the form was never activated";
    }

    // Clicks Record and, from inside the recording's message processing, clicks `stopper`
    // once `banks` banks are written.
    void RecordBanks(uint32_t banks, QWidget* stopper) {
        // With interval 0 the timer fires whenever events are processed. BankLoop does that after
        // each bank it wrote whole, so the stop lands right after the wanted bank and the file has
        // exactly that many.
        QTimer watch;
        watch.setInterval(0);
        bool clicked = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // BytesWritten keeps the last recording's total until the next one resets it: after 3
            // banks a wait for 2 would be met at once. Asking for an armed receiver rules that
            // stale figure out.
            if (!clicked && ReceiverArmed && BytesWritten >= banks * TormixelBankBytes) {
                // Set before the click, so that a timer event handled during the click cannot
                // press the button a second time.
                clicked = true;
                QTest::mouseClick(stopper, Qt::LeftButton);
            }
        });
        watch.start();
        // Returns when the recording is over, so the timer and the locals it refers to outlive
        // every callback.
        QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    }

    // The file holds `banks` banks (none: the bare header), its header patched, and source
    // words bit for bit from a frame's start.
    void ExpectRecording(const fs::path& file, uint32_t banks) {
        std::vector<uint8_t> b = ReadBytes(file);
        // The header takes up the first 44 bytes of the first bank and adds nothing to the size: 3
        // banks make a file of 190464 bytes, of which 190420 are samples.
        const uint32_t size = banks > 0 ? banks * TormixelBankBytes : 44;
        ASSERT_EQ(b.size(), size);
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        // The RIFF size leaves out the 8 bytes before its own contents, and the data size at
        // offset 40 leaves out the whole header. Both are known only at the end, so they show that
        // the header was patched.
        EXPECT_EQ(Le32(b, 4), size - 8);
        EXPECT_EQ(Le32(b, 24), 44100u);
        // Bytes per second: 44100 frames of two 16-bit words, 4 bytes each frame.
        EXPECT_EQ(Le32(b, 28), 176400u);
        EXPECT_EQ(Le32(b, 40), size - 44);
        if (banks == 0)
            return;
        auto word = [&](size_t i) {
            return static_cast<uint16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8);
        };
        size_t words = (b.size() - 44) / 2;
        // Find the first frame in the source: its left word names it modulo 65536.
        size_t start = size_t{word(0)} * 2;
        while (start < 2 * SourceFrames && SourceWord(start + 1) != word(1))
            start += 2 * 65536;
        // A first frame that matches nowhere has pushed start past the source's end by now, so it
        // fails here and not as a mismatch in the loop below. The whole recording must also fit in
        // the source, which lasts a little over 16 banks.
        ASSERT_LT(start + words, size_t{2} * SourceFrames) << "first frame not in the source";
        // Starting from the first frame alone, a dropped, doubled or swapped word anywhere later
        // shifts the sequence and fails at its index.
        for (size_t i = 0; i < words; ++i)
            ASSERT_EQ(word(i), SourceWord(start + i)) << "word " << i;
    }

    // Filled by SetUp and read by Start; changing it later does not touch a session already made.
    pcsim::MachineConfig config;
    toolkit_test::TempFolder scratch; // removed with the fixture
    // Initialised from scratch, so it has to stay declared after it.
    fs::path folder = scratch.path();
    std::unique_ptr<pcsim::Session> session;
    std::unique_ptr<vcl::TApplication> application;
    std::unique_ptr<QTimer> dialogDriver;
    // Not owned: the form goes with the application, so this pointer is dead once application is
    // reset.
    TSPDIFForm* form = nullptr;
    // Texts of boxes the program shows through the application, in order.
    std::vector<std::string> boxes;
    // Texts of the message boxes that the dialog driver answered.
    std::vector<std::string> prompts;
    std::string dialogTitle;
};

TEST_F(TormixelTest, WindowAsDesigned) {
    Start((folder / "rec" / "take.wav").string());
    EXPECT_EQ(form->Caption(), "Windows S/PDIF receiver");
    EXPECT_EQ(form->ClientWidth(), 536);
    EXPECT_EQ(form->ClientHeight(), 425);
    EXPECT_EQ(form->BorderStyle(), vcl::bsSingle);
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->Position(), vcl::poScreenCenter);
    EXPECT_EQ(form->DesignedLeft(), 191);
    EXPECT_EQ(form->DesignedTop(), 100);
    EXPECT_EQ(form->Font().Name, "System");
    EXPECT_EQ(form->Font().Height, -13);
    EXPECT_TRUE(form->KeyPreview);

    // Positions count from the parent's corner, so the parent is part of the expectation:
    // StatusText at 8, 12 in a panel at 176, 216 stands at 184, 228 in the form.
    struct Place {
        QWidget* control;
        QWidget* parent;
        int left, top, width, height;
    };
    const Place places[] = {
        {form->Image1, form, 0, 0, 536, 425},
        {form->FilenameLabel, form, 128, 72, 119, 19},
        {form->DestinationLabel, form, 264, 72, 225, 25},
        {form->RecordButton, form, 128, 128, 89, 33},
        {form->BytesPanel, form, 176, 216, 201, 41},
        {form->StatusText, form->BytesPanel, 8, 12, 106, 16},
        {form->StatusLabel, form->BytesPanel, 128, 12, 12, 16},
        {form->MediaPlayer1, form, 336, 128, 85, 30},
        {form->ExitButton, form, 232, 312, 89, 33},
        {form->CheckPanel, form, 176, 256, 201, 41},
        {form->ResourceLabel, form->CheckPanel, 128, 14, 12, 16},
        {form->CheckLabel, form->CheckPanel, 8, 14, 110, 16},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.control->parentWidget(), p.parent);
        EXPECT_EQ(p.control->geometry(), QRect(p.left, p.top, p.width, p.height))
            << p.control->metaObject()->className() << " at " << p.left << "," << p.top;
    }
    // Creation order is the stacking order: the image lies under everything.
    const QObjectList& children = form->children();
    // A widget that is no child would give -1 and pass as the lowest; the parent checks above have
    // ruled that out for these controls.
    auto index = [&](QObject* o) { return children.indexOf(o); };
    EXPECT_LT(index(form->Image1), index(form->FilenameLabel));
    EXPECT_LT(index(form->MediaPlayer1), index(form->ExitButton));
    EXPECT_LT(index(form->ExitButton), index(form->CheckPanel));

    EXPECT_EQ(form->FilenameLabel->Caption(), "Destination file:");
    EXPECT_EQ(form->FilenameLabel->Font().Name, "Arial");
    EXPECT_EQ(form->FilenameLabel->Font().Height, -16);
    EXPECT_EQ(form->FilenameLabel->Font().Color, vcl::clYellow);
    EXPECT_EQ(form->FilenameLabel->Font().Style, unsigned{vcl::fsBold});
    EXPECT_EQ(form->DestinationLabel->Font().Color, vcl::clLime);
    EXPECT_EQ(form->DestinationLabel->Font().Style, unsigned{vcl::fsBold | vcl::fsItalic});
    // The fixed width is what a long destination has to be shortened to; the status label instead
    // grows with its figures.
    EXPECT_FALSE(form->DestinationLabel->AutoSize());
    EXPECT_TRUE(form->StatusLabel->AutoSize());
    EXPECT_EQ(form->RecordButton->Caption(), "Record");
    EXPECT_EQ(form->ExitButton->Caption(), "Exit");
    EXPECT_EQ(form->StatusText->Caption(), "Recording size :");
    EXPECT_EQ(form->StatusLabel->Caption(), "---");
    EXPECT_EQ(form->ResourceLabel->Caption(), "---");
    EXPECT_EQ(form->CheckLabel->Caption(), "Resources used:");
    EXPECT_FALSE(form->BytesPanel->Visible());
    EXPECT_FALSE(form->CheckPanel->Visible());

    // A 256 by 256 picture stretched over the whole client area of 536 by 425.
    EXPECT_EQ(form->Image1->Picture().Width(), 256);
    EXPECT_EQ(form->Image1->Picture().Height(), 256);
    EXPECT_EQ(form->Image1->Picture().BitsPerPixel(), 8);
    EXPECT_TRUE(form->Image1->Stretch);
    EXPECT_EQ(form->Image1->Align(), vcl::alClient);
    // Two pictures of 16 by 16 side by side, the normal one and the greyed one.
    EXPECT_EQ(form->RecordButton->Glyph().Width(), 32);
    EXPECT_EQ(form->RecordButton->Glyph().Height(), 16);
    EXPECT_EQ(form->RecordButton->Glyph().BitsPerPixel(), 4);
    EXPECT_EQ(form->RecordButton->NumGlyphs(), 2);

    EXPECT_EQ(form->MediaPlayer1->DeviceType, vcl::dtWaveAudio);
    EXPECT_EQ(form->MediaPlayer1->VisibleButtons(),
              (std::set<vcl::TMPBtnType>{vcl::btPlay, vcl::btPause, vcl::btStop}));
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());

    // Tab order: Record, (the panels take no focus), the player, Exit.
    std::vector<QWidget*> order;
    // The panels are listed although they take no focus, because Qt's focus chain holds such
    // widgets too and their place in it is part of the design.
    const std::vector<QWidget*> tabbed = {form->RecordButton, form->BytesPanel, form->MediaPlayer1,
                                          form->ExitButton, form->CheckPanel};
    // The chain is a ring that also runs through labels and inner widgets, so one lap from Record
    // keeps just the controls of interest. The limit of 10 ends the walk if the ring never comes
    // back to Record.
    QWidget* w = form->RecordButton;
    do {
        if (std::find(tabbed.begin(), tabbed.end(), w) != tabbed.end())
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->RecordButton && order.size() < 10);
    EXPECT_EQ(order, tabbed);

    EXPECT_EQ(dialogTitle, "Select destination filename for S/PDIF recording");
    EXPECT_EQ(form->SaveDialog1->Filter, "Audio format|*.WAV");
    EXPECT_EQ(form->SaveDialog1->DefaultExt, "WAV");
    // The name chosen had the default extension in another case: no difference.
    EXPECT_EQ(form->SaveDialog1->Options.count(vcl::ofExtensionDifferent), 0u);
    EXPECT_EQ(form->SaveDialog1->FileName, "C:\\take.wav");
    EXPECT_EQ(form->DestinationLabel->Caption(), "C:\\take.wav");
    ASSERT_EQ(prompts.size(), 1u); // ofCreatePrompt: the file was new
}

TEST_F(TormixelTest, CancelledDialogEndsTheProgramWithoutAFile) {
    // The empty answer makes the driver reject the dialog.
    Start("");
    EXPECT_TRUE(application->Terminated());
    EXPECT_EQ(form->DestinationLabel->Caption(), "");
    application->ProcessMessages(); // the quit request reaches no handler that records
    EXPECT_TRUE(fs::is_empty(folder / "rec"));
}

TEST_F(TormixelTest, LongDestinationIsFittedWithTildes) {
    // Two long folder names make the path wider than the label in its font, so FitIntoLabel has to
    // cut it.
    fs::path deep = folder / "rec" / "a-rather-long-folder-name" / "and-another-one-below-it";
    fs::create_directories(deep);
    Start((deep / "recording.wav").string());
    std::string caption = form->DestinationLabel->Caption();
    std::string full = form->SaveDialog1->FileName;
    ASSERT_EQ(caption.substr(0, 2), "~~");
    // The cut text depends on the font's measured widths, so the test checks its properties and no
    // fixed string: the end of the name is kept, it fits in 225 pixels, and it is the longest end
    // that does.
    std::string tail = caption.substr(2);
    EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
    EXPECT_LE(form->DestinationLabel->TextWidth(caption), 225);
    // One more character from the front would not fit.
    std::string longer = "~~" + full.substr(full.size() - tail.size() - 1);
    EXPECT_GT(form->DestinationLabel->TextWidth(longer), 225);

    // A name that fits comes back without tildes, and an empty one stays empty.
    EXPECT_EQ(FitIntoLabel(*form->DestinationLabel, "C:\\A.WAV"), "C:\\A.WAV");
    EXPECT_EQ(FitIntoLabel(*form->DestinationLabel, ""), "");
}

TEST_F(TormixelTest, RecordingStoppedByRecordOrExit) {
    Start((folder / "rec" / "TAKE.WAV").string());
    // Stopped through Record: the caption is back at once; the file is finished.
    RecordBanks(3, form->RecordButton);
    EXPECT_FALSE(ReceiverArmed);
    EXPECT_EQ(form->RecordButton->Caption(), "Record");
    // Three banks of 63488 bytes. The label keeps its last figure after its panel is hidden.
    EXPECT_EQ(form->StatusLabel->Caption(), "190464");
    EXPECT_FALSE(form->BytesPanel->Visible());
    EXPECT_FALSE(form->CheckPanel->Visible());
    EXPECT_TRUE(form->MediaPlayer1->IsOpen());
    ExpectRecording(folder / "rec" / "TAKE.WAV", 3);

    // Stopped through Exit: the program goes on, the caption still reads Stop.
    RecordBanks(2, form->ExitButton);
    EXPECT_FALSE(application->Terminated());
    EXPECT_EQ(form->RecordButton->Caption(), "Stop     ");
    // Two banks, not five: the count starts from zero with each recording.
    EXPECT_EQ(form->StatusLabel->Caption(), "126976");
    EXPECT_TRUE(form->MediaPlayer1->IsOpen());
    ExpectRecording(folder / "rec" / "TAKE.WAV", 2); // the same file, replaced

    // Exit when idle ends the program.
    QTest::mouseClick(form->ExitButton, Qt::LeftButton);
    // The same button that merely stopped a running recording above ends the program when none is
    // running.
    EXPECT_TRUE(application->Terminated());
    // The text after << is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(TormixelTest, LoadFigureTable) {
    struct Case {
        uint16_t words;
        int percent;
    };
    // The figure is the distance from 1024 words in percent. 1152 gives exactly 12.5, which rounds
    // to the even 12, and 697 gives -31.9, so -32; a count below 1024 has to come out negative and
    // not wrap around.
    const Case cases[] = {{1024, 0}, {1126, 10},  {1152, 12},   {1280, 25}, {1088, 6},
                          {1030, 1}, {697, -32},  {1351, 32},   {600, -41}, {1400, 37},
                          {0, -100}, {4096, 300}, {65535, 6300}};
    for (const Case& c : cases)
        EXPECT_EQ(LoadPercent(c.words), c.percent) << c.words << " words";
}

// A full disk ends the recording at the bank that did not reach it whole, and a box says so
// while the panels still show STREAMSIZE ERROR, readable inside its panel. A file without
// room for the whole header is no WAV file: it is removed, and the player is not opened.
TEST_F(TormixelTest, FullDiskEndsTheRecordingAndSaysSo) {
    // The room is where the disk runs full. 100000 bytes take the first bank and 36512 bytes of
    // the second; 44 is the smallest size that keeps a file, and 43 is one byte short of a header.
    const struct {
        uint32_t room;
        std::string box;
    } cases[] = {
        {100000, "Disk full, recording ended early: 100000 bytes kept in C:\\FULL.WAV"},
        {44, "Disk full, recording ended early: 44 bytes kept in C:\\FULL.WAV"},
        {43, "Disk full, recording ended early: no room for the WAV header, C:\\FULL.WAV removed"},
        {0, "Disk full, recording ended early: no room for the WAV header, C:\\FULL.WAV removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        config.diskFull = c.room;
        Start((folder / "rec" / "FULL.WAV").string());
        std::string statusAtBox;
        bool panelShown = false, textInside = false;
        // Replaces the hook set by Start: the panels are hidden again by the time the click
        // returns, so their state has to be sampled while the box is up.
        application->SetBoxHook([&](vcl::BoxKind, const std::string& text) {
            boxes.push_back(text);
            statusAtBox = form->StatusLabel->Caption();
            panelShown = form->BytesPanel->Visible();
            // Two ways to be cut off: the label reaching past the panel's edge, or the text being
            // wider than its label.
            textInside = form->StatusLabel->geometry().right() < form->BytesPanel->width() &&
                         form->StatusLabel->width() >=
                             form->StatusLabel->TextWidth(form->StatusLabel->Caption());
        });
        // The stopper is never pressed: even with 100000 bytes of room the loop ends at the second
        // bank.
        RecordBanks(5, form->RecordButton); // the disk ends it first
        EXPECT_FALSE(ReceiverArmed);
        ASSERT_EQ(boxes.size(), 1u) << boxes.back();
        EXPECT_EQ(boxes[0], c.box);
        // BytesWritten counts whole banks even for the short write, 126976 against a file position
        // of 100000, and that difference brings up this text.
        EXPECT_EQ(statusAtBox, "STREAMSIZE ERROR");
        EXPECT_TRUE(panelShown);
        EXPECT_TRUE(textInside) << "STREAMSIZE ERROR cut off";
        EXPECT_EQ(form->RecordButton->Caption(), "Record");
        EXPECT_FALSE(form->BytesPanel->Visible());
        const fs::path file = folder / "rec" / "FULL.WAV";
        // Below 44 bytes RecordToFile removes the file and returns false, so there is nothing to
        // open in the player.
        if (c.room < 44) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_FALSE(form->MediaPlayer1->IsOpen());
        } else {
            std::vector<uint8_t> b = ReadBytes(file);
            ASSERT_EQ(b.size(), c.room);
            // The sizes follow what reached the disk, not what was captured: 99992 and 99956 for
            // 100000 bytes, 36 and 0 for the bare header.
            EXPECT_EQ(Le32(b, 4), c.room - 8);
            EXPECT_EQ(Le32(b, 40), c.room - 44);
            EXPECT_TRUE(form->MediaPlayer1->IsOpen());
        }
        // The next case calls Start again, so form, session, collected boxes and the file must all
        // be gone first, the form before the machine it uses.
        application.reset();
        session.reset();
        boxes.clear();
        fs::remove_all(folder / "rec");
        fs::create_directories(folder / "rec");
    }
}

TEST_F(TormixelTest, SlowDiskLeavesOutOverwrittenBanksAndSaysSo) {
    config.diskSpeed = 60000; // a bank takes about three bank times to write
    Start((folder / "rec" / "SLOW.WAV").string());
    RecordBanks(3, form->RecordButton);
    std::vector<uint8_t> b = ReadBytes(folder / "rec" / "SLOW.WAV");
    ASSERT_EQ(b.size(), 3u * TormixelBankBytes);
    EXPECT_EQ(Le32(b, 4), 3u * TormixelBankBytes - 8);
    // Counts from the start of the file, header included, unlike the reader in ExpectRecording;
    // the first sample is therefore word 22, at byte 44.
    auto word = [&](size_t i) { return static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8); };
    // Every bank is a run of the source from a frame's start, the banks in capture order,
    // and the gaps between them whole banks.
    constexpr size_t BankWords = TormixelBankBytes / 2;
    // Both count in the source: the whole banks skipped so far, and the word just after the last
    // bank that was found.
    size_t lost = 0, previousEnd = 0;
    for (size_t bank = 0; bank < 3; ++bank) {
        size_t first = bank == 0 ? 22 : bank * BankWords;
        size_t start = size_t{word(first)} * 2;
        // The left word gives the frame modulo 65536, so the search moves on a full period at a
        // time until it is no longer before the end of the previous bank.
        while (start < previousEnd || SourceWord(start + 1) != word(first + 1))
            start += 2 * 65536;
        for (size_t i = first; i < (bank + 1) * BankWords; ++i)
            ASSERT_EQ(word(i), SourceWord(start + i - first)) << "bank " << bank << " word " << i;
        if (bank > 0) {
            // Losing two banks leaves a gap of 63488 words. A remainder would mean a bank torn by
            // the capture overwriting it during the write.
            ASSERT_EQ((start - previousEnd) % BankWords, 0u) << "bank " << bank;
            lost += (start - previousEnd) / BankWords;
        }
        // The first bank carries 31722 sample words after its header, the others 31744.
        previousEnd = start + (bank + 1) * BankWords - first;
    }
    // Without a loss the disk was not slow enough, and the comparison below would prove nothing.
    ASSERT_GT(lost, 0u);
    ASSERT_EQ(boxes.size(), 1u);
    // The number told to the user has to match the gaps counted in the file itself.
    EXPECT_EQ(boxes[0], "Overrun: " + std::to_string(lost) + " bank(s) lost, the disk is too slow");
}

TEST_F(TormixelTest, NoStreamLeavesAnEmptyValidWav) {
    config.spdif.kind = pcsim::SpdifSetting::Kind::None;
    Start((folder / "rec" / "NONE.WAV").string());
    // A plain click is enough: no bank ever fills, and BankLoop ends by itself when the receiver
    // reports the signal lost.
    QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    EXPECT_FALSE(ReceiverArmed);
    // The label is untouched, since no bank was written and a file position of 0 agrees with 0
    // bytes written.
    EXPECT_EQ(form->StatusLabel->Caption(), "---"); // no STREAMSIZE ERROR
    ExpectRecording(folder / "rec" / "NONE.WAV", 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No signal from the receiver card, recording stopped");
    EXPECT_EQ(form->RecordButton->Caption(), "Record") << "the window is idle";
}

// The size limit counts the banks in the file, not the ones an overrun left out.
TEST_F(TormixelTest, SizeLimitCountsBanksInTheFile) {
    config.diskSpeed = 60000; // a bank takes about three bank times to write
    // Lowered so that the limit is reached after three banks; it is a global, put back right after
    // the click and before the first ASSERT, which could otherwise leave it changed for later
    // tests.
    TormixelBankLimit = 3;
    Start((folder / "rec" / "LIMIT.WAV").string());
    QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    TormixelBankLimit = TormixelMaxBanks;
    EXPECT_FALSE(ReceiverArmed);
    EXPECT_EQ(ReadBytes(folder / "rec" / "LIMIT.WAV").size(), 3u * TormixelBankBytes);
    // Losses are told before the reason for the end, the order in which RecordToFile shows its
    // boxes.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].substr(0, 9), "Overrun: ");
    EXPECT_EQ(boxes[1], "File size limit reached, recording stopped");
    EXPECT_EQ(form->RecordButton->Caption(), "Record") << "the window is idle";
}

TEST_F(TormixelTest, FileThatCannotBeCreatedRestoresTheWindow) {
    // The folder has to exist while the dialog takes the name, and is removed before the click, so
    // that creating the file is what fails, with both banks already allocated.
    fs::create_directories(folder / "rec" / "gone");
    Start((folder / "rec" / "gone" / "X.WAV").string());
    fs::remove_all(folder / "rec" / "gone");
    QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Cannot create file C:\\gone\\X.WAV");
    EXPECT_FALSE(ReceiverArmed);
    EXPECT_EQ(form->RecordButton->Caption(), "Record");
    EXPECT_FALSE(form->BytesPanel->Visible());
    EXPECT_EQ(dos::detail::Dos().heapUsed, 0u); // both banks released
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());
}

TEST_F(TormixelTest, MediaPlayerPlaysTheNewRecording) {
    Start((folder / "rec" / "PLAY.WAV").string());
    RecordBanks(1, form->RecordButton);
    ASSERT_TRUE(form->MediaPlayer1->IsOpen());
    QTest::mouseClick(form->MediaPlayer1->Button(vcl::btPlay), Qt::LeftButton);
    // The output file is compared below, so playing has to be finished first.
    form->MediaPlayer1->WaitUntilPlayed();
    std::vector<uint8_t> recorded = ReadBytes(folder / "rec" / "PLAY.WAV");
    std::vector<uint8_t> played = ReadBytes(folder / "sink.wav");
    // Equal sizes also keep the comparison below inside both buffers; it skips the headers and
    // compares the samples alone.
    ASSERT_EQ(played.size(), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin() + 44, recorded.end(), played.begin() + 44));
}

// The wave-audio device's output named as the recording: the player refuses it in one line,
// and the recording stays whole.
TEST_F(TormixelTest, PlayerOutputThatIsTheRecordingIsRefused) {
    // The host path of the very file that the program knows as C:\TAKE.WAV, so opening the output
    // for writing would wipe the recording about to be played.
    config.waveOut = {pcsim::AudioOutSetting::Kind::Wav, (folder / "rec" / "TAKE.WAV").string()};
    Start((folder / "rec" / "TAKE.WAV").string());
    RecordBanks(2, form->RecordButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The wave-audio device's output is the file to play, which it would "
                        "destroy: PCSIM_WAVEOUT=wav:" +
                            (folder / "rec" / "TAKE.WAV").string());
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());
    ExpectRecording(folder / "rec" / "TAKE.WAV", 2);
}

TEST_F(TormixelTest, PlayerOutputThatIsTheStreamsSourceIsRefused) {
    const fs::path source = folder / "source.raw";
    const auto before = ReadBytes(source);
    // A hard link is the same file under another name, so comparing paths would not notice that
    // the output is the source.
    fs::create_hard_link(source, folder / "alias.raw");
    config.waveOut = {pcsim::AudioOutSetting::Kind::Wav, (folder / "alias.raw").string()};
    Start((folder / "rec" / "TAKE.WAV").string());
    RecordBanks(2, form->RecordButton);
    ASSERT_EQ(boxes.size(), 1u);
    // Just the part that names the setting and the path is checked, not the whole message.
    EXPECT_NE(boxes[0].find("PCSIM_WAVEOUT: \"" + (folder / "alias.raw").string() + "\" is"),
              std::string::npos)
        << boxes[0];
    EXPECT_FALSE(form->MediaPlayer1->IsOpen());
    EXPECT_EQ(ReadBytes(source), before);
    ExpectRecording(folder / "rec" / "TAKE.WAV", 2);
}

TEST_F(TormixelTest, ClosingTheWindowDuringARecordingFinishesTheFile) {
    Start((folder / "rec" / "CLOSE.WAV").string());
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Closing makes the application terminated, which BankLoop checks right after its message
        // processing, so the file ends with this second bank.
        if (ReceiverArmed && BytesWritten >= 2 * TormixelBankBytes)
            form->close();
    });
    watch.start();
    QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    EXPECT_TRUE(application->Terminated());
    EXPECT_FALSE(ReceiverArmed);
    ExpectRecording(folder / "rec" / "CLOSE.WAV", 2);
}

TEST_F(TormixelTest, ProgramEndDuringARecordingKeepsAValidFile) {
    Start((folder / "rec" / "HALT.WAV").string());
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Dispatch keeps the halt from passing through Qt's timer code. It comes out of
        // ProcessMessages in BankLoop instead, where RecordToFile catches it, finishes the file
        // and throws it on.
        if (ReceiverArmed && BytesWritten >= 2 * TormixelBankBytes)
            vcl::Dispatch([] { dos::Halt(3); });
    });
    watch.start();
    QTest::mouseClick(form->RecordButton, Qt::LeftButton); // nothing escapes into Qt
    watch.stop();
    // The click came back normally, so the halt is held by the application until its next message
    // processing.
    EXPECT_TRUE(application->ProgramEndPending());
    EXPECT_FALSE(ReceiverArmed);
    ExpectRecording(folder / "rec" / "HALT.WAV", 2);
    // Written out instead of EXPECT_THROW because the exit code inside the exception has to
    // survive as well.
    try {
        application->ProcessMessages();
        ADD_FAILURE() << "the halt did not come back out of the message processing";
    } catch (const dos::HaltRequest& h) {
        EXPECT_EQ(h.code, 3);
    }
}

TEST_F(TormixelTest, StopSignalDuringARecordingKeepsAValidFile) {
    Start((folder / "rec" / "SIGNAL.WAV").string());
    volatile int signal = 0;
    // The machine keeps the address of this local, so the flag is taken away again before the test
    // ends.
    session->machine().setStopFlag(&signal);
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ReceiverArmed && BytesWritten >= 3 * TormixelBankBytes)
            signal = SIGTERM; // seen at the loop's next platform operation
    });
    watch.start();
    // Captured around the click alone, so that the text compared below holds just what the
    // recording printed.
    testing::internal::CaptureStderr();
    QTest::mouseClick(form->RecordButton, Qt::LeftButton);
    const std::string err = testing::internal::GetCapturedStderr();
    watch.stop();
    session->machine().setStopFlag(nullptr);
    EXPECT_TRUE(application->ProgramEndPending());
    EXPECT_FALSE(ReceiverArmed);
    ExpectRecording(folder / "rec" / "SIGNAL.WAV", 3);
    // What it kept, told as the DOS recorders tell it.
    EXPECT_EQ(err, "TORMIXEL: Recording ended early: " + std::to_string(3 * TormixelBankBytes) +
                       " bytes kept in " + DestinationName + "\n");
    // The flag is already detached, so this is the held program end being thrown again. The
    // qualified name is the exception type; the plain StopRequested is the recorder's own stop
    // variable.
    EXPECT_THROW(application->ProcessMessages(), pcsim::StopRequested);
}

TEST_F(TormixelTest, FormDestroyDisarmsTheCard) {
    Start((folder / "rec" / "ARMED.WAV").string());
    // Armed directly, without a recording, so that nothing but the form's destruction can disarm
    // the card.
    ArmReceiver();
    ASSERT_TRUE(ReceiverArmed);
    // Shows that arming did replace the vector; otherwise the check after the reset would pass
    // without anything restored.
    EXPECT_NE(session->machine().vector(ReceiverVector),
              session->machine().startVectors()[ReceiverVector]);
    application.reset(); // the form goes: FormDestroy
    EXPECT_FALSE(ReceiverArmed);
    EXPECT_EQ(session->machine().vector(ReceiverVector),
              session->machine().startVectors()[ReceiverVector]);
    // A set bit in the interrupt controller's mask register blocks that line, so the card can no
    // longer interrupt.
    EXPECT_EQ(session->machine().slavePic().imr() & ReceiverMaskBit, ReceiverMaskBit);
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is built, so this has to come first; the 1
    // overrides a value from the caller's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // One Qt application serves the whole run, while the fixture makes a new TApplication for each
    // Start.
    vcl::QtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
