// TORMIXEL's recording loop in the window: fast mode (virtual seconds per wall second) and
// realtime mode (CPU share, and the wall time between two message passes, once per bank).
//     tormixel_bench [fast BANKS | realtime BANKS]     (default: both, 500 and 28 banks)
#include "windows-recorder/tormixel.h"

#include "bench/cpu_time.h"
#include "capture/receiver.h"
#include "platform/run/session.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Times one recording of the given number of banks: the click that starts it has to return only
// once recording has ended, since the clocks are read right after it. Until then the zero-interval
// timer, fired by event processing within that click, counts banks and ends the run.
void Run(pcsim::Speed speed, uint32_t banks) {
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / "tormixel_bench";
    fs::create_directories(folder);
    pcsim::MachineConfig config;
    config.speed = speed;
    config.noTerminalKeys = true;
    config.startTicks = 0;
    config.drives = {{'C', folder.string()}};
    std::string error;
    auto session = pcsim::Session::Create(config, {"TORMIXEL"}, "TORMIXEL", nullptr, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    {
        // This inner scope destroys the application before the folder holding its recording is
        // removed.
        vcl::TApplication application;
        application.SetBoxHook([](vcl::BoxKind, const std::string& text) {
            std::fprintf(stderr, "box: %s\n", text.c_str());
        });
        TSPDIFForm* form = nullptr;
        application.CreateForm(form);
        // Cleared before show(), so that showing the form cannot run its activation handler.
        form->OnActivate = nullptr;
        // Drive C is mapped to the temporary folder, so the recording lands there.
        form->SaveDialog1->FileName = "C:\\BENCH.WAV";
        form->show();

        using Clock = std::chrono::steady_clock;
        Clock::time_point last{};
        uint32_t seen = 0;
        double worstGap = 0, gaps = 0;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The division drops a partly written bank, so the code below runs only when the count
            // of whole banks has changed.
            if (!ReceiverArmed || BytesWritten / TormixelBankBytes == seen)
                return;
            seen = BytesWritten / TormixelBankBytes;
            Clock::time_point now = Clock::now();
            // The first bank has no predecessor and only sets the starting time; 28 banks seen one
            // by one give 27 gaps, hence the division by seen - 1 in the report.
            if (seen > 1) {
                double gap = std::chrono::duration<double>(now - last).count();
                worstGap = std::max(worstGap, gap);
                gaps += gap;
            }
            last = now;
            // The same button stops the recording, which lets the outer click return.
            if (seen >= banks)
                form->RecordButton->click();
        });
        watch.start();
        // Baselines are taken after the form is set up, which keeps that cost out of the figures.
        const double cpu0 = bench::ProcessCpuSeconds();
        const auto wall0 = Clock::now();
        const pcsim::Time virtual0 = session->machine().now();
        form->RecordButton->click();
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double virt = (session->machine().now() - virtual0) / 1e9;
        std::printf("%-8s %4u banks: %7.2f virtual s in %6.3f wall s = %7.1fx real time; "
                    "CPU %5.1f %% of one core; between message passes: mean %.3f s, worst "
                    "%.3f s\n",
                    speed == pcsim::Speed::Fast ? "fast" : "realtime", banks, virt, wall,
                    virt / wall, 100 * cpu / wall, seen > 1 ? gaps / (seen - 1) : 0.0, worstGap);
    }
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the application object, as Qt picks its platform on construction; the 0 keeps a
    // value the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::QtApplication qt(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    // A missing, zero or non-numeric count gives 0, which selects each mode's default below.
    uint32_t banks = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 0;
    if (mode.empty() || mode == "fast")
        Run(pcsim::Speed::Fast, banks ? banks : 500);
    if (mode.empty() || mode == "realtime")
        Run(pcsim::Speed::Realtime, banks ? banks : 28);
    return 0;
}
