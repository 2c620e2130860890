// What the four monitoring recorders share: the card set-up and its failures in order, and
// nothing lost or left behind on every way out (a full disk, a signal, DOS without room for
// the ring).
#include "tests/programs/monitor_recorders.h"

#include "capture/receiver.h"
#include "platform/tests/session_fixture.h"
#include "recorders/recamp/recamp.h"
#include "recorders/reclive/reclive.h"
#include "recorders/recmon/recmon.h"
#include "recorders/recplay/recplay.h"
#include "soundblaster/dma.h"
#include "soundblaster/dsp.h"
#include "soundblaster/playback.h"
#include "soundblaster/tests/sb_fixture.h"

#include "platform/dos/dos.h"

#include <algorithm>
#include <cstring>
#include <future>

namespace {

using namespace toolkit_test;

struct Program {
    const char* name;
    std::vector<std::string> args; // with a file name
    uint32_t recordBytes;
    bool measures; // the header carries the measured rate
    bool records;  // also without a working card
};

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        {"recmon", {"OUT.WAV"}, 30720, true, true},
        {"recplay", {"OUT.WAV"}, 30720, false, true},
        {"recamp", {"0.5", "OUT.WAV"}, 30720, false, true},
        {"reclive", {"OUT.WAV"}, 16384, false, false},
    };
    return programs;
}

const std::string MeasureLines = "Please wait one second, determining sampling rate ....\n"
                                 "Sample time: 44100 samples/s (measured:44083)\n"
                                 "Deviation  : 0.0 %\n";

// What a program writes before its card set-up, with a file name.
std::string Opening(const Program& p) {
    const std::string name = p.name;
    if (name == "recmon")
        return MeasureLines;
    if (name == "recamp")
        return "\n" + ScreenLine("Use:  " + BinPath("recamp") + "  amplification  destination") +
               "Amplification: real value (ie. 1.0, 2.5)\n"
               "Destination:   wavefile\n\n";
    if (name == "reclive")
        return "NOTE: due to timing differences in recording and realtime playback\n"
               "      some interference can be heard in the realtime playback. This\n"
               "      has no effect on the recording itself!\n"
               "      During realtime playback only (no recording) some 'plops' can\n"
               "      be observed, while during recording this will be noise-'plops'.\n"
               "Destination filename given, first realtime sound.\n";
    return "";
}

// The recording's lines after a set-up that turned the monitor off.
std::string RecordingWithoutMonitor(const Program& p, size_t size) {
    const std::string name = p.name;
    if (name == "recamp") {
        std::string t = ElapsedTime(static_cast<uint32_t>(size));
        return "\n\nRecording started\nPress any key to stop\n\nWriting to OUT.WAV  :    " + t +
               "\n";
    }
    return "\nRecording started\nPress any key to stop\n\nWriting to OUT.WAV\n" + Count10(size) +
           " bytes written\n";
}

struct SetUpCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::string lines;
};

// Each failing check in its place, for each program: the bank recorders record at once
// (the one key stops the recording), RECLIVE ends without waiting for a key.
TEST(MonitorRecorders, CardSetUpFailuresInOrder) {
    const SetUpCase cases[] = {
        {"no BLASTER",
         {{"BLASTER", ""}},
         "BLASTER environment variable not available\nBLASTER environment variable error\n"},
        {"no card at the port",
         {{"BLASTER", "A240 I5 D1 H5 P330 T6"}},
         "BLASTER environment variable error\n"},
        {"DSP 2.01",
         {{"PCSIM_SB", "sb16,dsp=2.01,out=null"}},
         " WARNING! Stereo mode NOT supported.\n"},
        {"DSP 3.02",
         {{"PCSIM_SB", "sb16,dsp=3.02,out=null"}},
         " WARNING! 16 bit mode NOT supported!\n"},
    };
    for (const Program& p : Programs()) {
        for (const SetUpCase& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.what);
            MonitorSpec spec = Spec(p.name, p.args, "3:a", c.env);
            auto r = RunMonitor(spec);
            ASSERT_EQ(r->result.exitCode, 0) << r->result.err;
            EXPECT_EQ(r->result.err, "");
            if (!p.records) {
                EXPECT_EQ(r->result.screen, Opening(p) + c.lines);
                EXPECT_FALSE(r->written);
                EXPECT_LT(r->virtualSeconds(), 1.0) << "waited for a key";
                continue;
            }
            ASSERT_TRUE(r->written);
            const size_t size = r->wav.size();
            EXPECT_GT(size, 0u);
            EXPECT_EQ(size % p.recordBytes, 0u);
            EXPECT_EQ(r->result.screen, Opening(p) + c.lines + RecordingWithoutMonitor(p, size));
            EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(static_cast<uint32_t>(size), 44100));
            EXPECT_LE(r->sink.size(), 44u) << "the card played";
        }
    }
}

// Every DOS block there is, taken before `program` runs.
void TakeDosMemoryAnd(void (*program)()) {
    uint16_t segment = 0, largest = 0;
    while (dos::DosAllocate(0xFFFF, segment, largest) != 0 && largest > 0)
        ASSERT_EQ(dos::DosAllocate(largest, segment, largest), 0);
    program();
}

struct ProgramEntry {
    const char* name;
    void (*routine)();
    std::vector<std::string> args;
    const char* before; // the line before the refusal's
    bool records;
};

// All of DOS memory taken before the program starts: DmaAlloc finds no ring. The bank
// recorders record without the monitor; RECLIVE ends. Nothing is left on a vector.
TEST(MonitorRecorders, NoDosMemoryForTheRing) {
    const ProgramEntry entries[] = {
        {"RECMON", [] { TakeDosMemoryAnd(&RecMon); }, {"RECMON", "OUT.WAV"}, "Deviation", true},
        {"RECPLAY", [] { TakeDosMemoryAnd(&RecPlay); }, {"RECPLAY", "OUT.WAV"}, "", true},
        {"RECAMP", [] { TakeDosMemoryAnd(&RecAmp); }, {"RECAMP", "0.5", "OUT.WAV"}, "", true},
        {"RECLIVE",
         [] { TakeDosMemoryAnd(&RecLive); },
         {"RECLIVE", "OUT.WAV"},
         "Destination filename given",
         false},
    };
    for (const ProgramEntry& e : entries) {
        SCOPED_TRACE(e.name);
        TempFolder folder;
        WriteFile(folder / "source.wav", WavBytes(44100, 2, NumberedStereo(44100 * 8)));
        auto config = QuietConfig();
        config.spdif.kind = pcsim::SpdifSetting::Kind::Wav;
        config.spdif.path = folder / "source.wav";
        config.drives['C'] = folder.path();
        config.keys = {{3.0, 'a'}};
        config.screenPath = folder / "screen.txt";
        ResetBlasterLibrary();
        int code;
        {
            auto session = MakeSession(config, e.args);
            code = session->run(e.routine);
            EXPECT_TRUE(session->vectorReport().empty());
        }
        EXPECT_EQ(code, 0);
        std::string screen = ReadFile(folder / "screen.txt");
        size_t at = screen.find("No DMA memory available\n");
        ASSERT_NE(at, std::string::npos) << screen;
        if (*e.before) {
            size_t lineStart = screen.rfind('\n', at - 2) + 1;
            EXPECT_EQ(screen.compare(lineStart, std::strlen(e.before), e.before), 0) << screen;
        }
        EXPECT_EQ(screen.find("Press any key to start recording"), std::string::npos) << screen;
        EXPECT_EQ(FileExists(folder / "OUT.WAV"), e.records);
        if (e.records) {
            std::string wav = ReadFile(folder / "OUT.WAV");
            ASSERT_GT(wav.size(), 44u);
            EXPECT_EQ(wav.substr(0, 44), FinishedHeader(static_cast<uint32_t>(wav.size()), 44100));
        }
    }
}

// A full disk during the recording: the platform's error line, then the header patched for
// the records that reached the disk; no vector left, the card stopped.
TEST(MonitorRecorders, FullDiskKeepsWhatReachedTheDisk) {
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        const uint32_t kept = 2 * p.recordBytes;
        MonitorSpec spec =
            Spec(p.name, p.args, "3:a,9:b", {{"PCSIM_DISKFULL", std::to_string(kept + 100)}});
        auto r = RunMonitor(spec);
        EXPECT_EQ(r->result.exitCode, 101);
        EXPECT_EQ(r->result.err, "") << "a vector left to the program";
        ASSERT_EQ(r->wav.size(), kept);
        EXPECT_EQ(r->wav.substr(0, 44), FinishedHeader(kept, 44100));
        EXPECT_NE(r->result.screen.find("Run-time error 101: disk write error (OUT.WAV)\n"
                                        "Recording ended early: " +
                                        std::to_string(kept) + " bytes kept in OUT.WAV\n"),
                  std::string::npos)
            << r->result.screen;
        EXPECT_GT(r->sink.size(), 44u) << "the monitor played";
    }
}

// SIGTERM in the middle of the recording: exit code 143, one line naming the signal and no
// other complaint (no vector left), the header patched for the records on disk. The four run
// side by side in real time; the one that measures the rate first gets its key after that.
TEST(MonitorRecorders, SignalDuringTheRecordingKeepsWhatReachedTheDisk) {
    const std::vector<Program>& programs = Programs();
    std::vector<TempFolder> folders(programs.size());
    std::vector<std::future<SignalledRun>> runs;
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        const std::string folder = folders[i].path();
        WriteFile(folder + "/source.wav", WavBytes(44100, 2, NumberedStereo(44100 * 30)));
        const std::string keys = p.measures ? "1.3:a,60:b" : "0.3:a,60:b";
        runs.push_back(std::async(std::launch::async, [&p, folder, keys] {
            return RunAndSignal(
                folder, p.name, p.args,
                {{"PCSIM_SPDIF", "wav:" + folder + "/source.wav"}, {"PCSIM_KEYS", keys}},
                2 * p.recordBytes, SIGTERM);
        }));
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        SCOPED_TRACE(p.name);
        SignalledRun run = runs[i].get();
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 143);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("SIGTERM"), std::string::npos) << run.err;
        ASSERT_GE(run.wav.size(), 2 * p.recordBytes);
        EXPECT_EQ(run.wav.size() % p.recordBytes, 0u);
        EXPECT_EQ(run.wav.substr(0, 44),
                  FinishedHeader(static_cast<uint32_t>(run.wav.size()), 44100));
        EXPECT_NE(run.screen.find("Recording ended early: " + std::to_string(run.wav.size()) +
                                  " bytes kept in OUT.WAV\n"),
                  std::string::npos)
            << run.screen;
    }
}

} // namespace
