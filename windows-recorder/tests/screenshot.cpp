// The window during a recording, saved as a PNG for the README: tormixel_screenshot PATH.
// Under Xvfb (QT_QPA_PLATFORM=xcb) or offscreen.
#include "windows-recorder/tormixel.h"

#include "platform/tests/session_fixture.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "use: tormixel_screenshot PATH.png\n");
        return 2;
    }
    vcl::QtApplication qt(argc, argv);
    std::string error;
    pcsim::MachineConfig config;
    config.speed = pcsim::Speed::Fast;
    config.keysScripted = true;
    config.startTicks = 0;
    auto session = pcsim::Session::Create(config, {"TORMIXEL"}, "TORMIXEL", nullptr, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    vcl::TApplication application;
    TSPDIFForm* form = new TSPDIFForm();
    form->OnActivate = nullptr; // no dialog: the picture shows a recording's look
    form->show();
    form->DestinationLabel->SetCaption(
        FitIntoLabel(*form->DestinationLabel, "C:\\RECORDINGS\\CONCERTS\\LIVE-TAKE.WAV"));
    form->RecordButton->SetCaption("Stop     ");
    form->BytesPanel->Show();
    form->CheckPanel->Show();
    form->StatusLabel->SetCaption("1269760");
    form->ResourceLabel->SetCaption("12%");
    QTimer::singleShot(300, [&] {
        bool ok = form->grab().save(argv[1]);
        qt.exit(ok ? 0 : 1);
    });
    int code = qt.exec();
    delete form;
    return code;
}
