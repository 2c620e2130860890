// The README's picture of the window: TORMIXEL itself, in a real recording, grabs its form.
// tormixel_screenshot PATH.png [BANKS]: the save dialog is answered with
// C:\RECORDINGS\CONCERTS\LIVE-TAKE.WAV (a drive C in a scratch folder), Record is clicked
// on a 44100 tone, and once BANKS banks (20 unless given) are on disk the form is grabbed
// from inside the recording's message processing; then Record stops it. Offscreen or on X.
#include "windows-recorder/tormixel.h"

#include "capture/receiver.h"
#include "platform/run/session.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "use: tormixel_screenshot PATH.png [BANKS]\n");
        return 2;
    }
    const std::string picture = std::filesystem::absolute(argv[1]).string();
    const uint32_t banks = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20;
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tormixel-shot-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path drive = pattern;
    fs::create_directories(drive / "RECORDINGS" / "CONCERTS");
    const std::string file = (drive / "RECORDINGS" / "CONCERTS" / "LIVE-TAKE.WAV").string();

    vcl::QtApplication qt(argc, argv);
    pcsim::MachineConfig config;
    config.speed = pcsim::Speed::Fast;
    config.noTerminalKeys = true;
    config.startTicks = 0;
    config.spdif.kind = pcsim::SpdifSetting::Kind::Tone;
    config.drives = {{'C', drive.string()}};
    config.waveOut = pcsim::AudioOutSetting{};
    std::string error;
    auto session = pcsim::Session::Create(config, {"TORMIXEL"}, "TORMIXEL", nullptr, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    int code = 1;
    {
        vcl::TApplication application;
        application.Title = "TORMIXEL";
        // The person at the window: answers the dialog and its prompt, clicks Record, and
        // stops the recording once the picture is taken.
        bool grabbed = false, clicked = false;
        QTimer person;
        person.setInterval(0);
        QObject::connect(&person, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click()
                                              : box->accept();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(QString::fromStdString(file));
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (!modal && SPDIFForm && SPDIFForm->DestinationLabel->Caption() != "??") {
                if (!clicked) {
                    clicked = true;
                    // Queued: the recording runs in the click, and this timer must go on.
                    QTimer::singleShot(0, [] { SPDIFForm->RecordButton->click(); });
                } else if (ReceiverArmed && !grabbed && BytesWritten >= banks * TormixelBankBytes) {
                    grabbed = true;
                    code = SPDIFForm->grab().save(QString::fromStdString(picture)) ? 0 : 1;
                    SPDIFForm->RecordButton->click();
                } else if (grabbed && !ReceiverArmed) {
                    application.Terminate();
                }
            }
        });
        person.start();
        try {
            TormixelMain();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 1;
        }
        if (!grabbed)
            std::fprintf(stderr, "tormixel_screenshot: the recording never reached %u banks\n",
                         banks);
    }
    fs::remove_all(drive);
    return code;
}
