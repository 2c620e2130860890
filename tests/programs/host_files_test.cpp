// The host's files as the programs meet them: a disk that fills for real or a file-size
// limit is the same short write as a full DOS disk, and no output of a run is one of its
// inputs or another of its outputs.
#include "platform/tests/small_disk.h"
#include "tests/programs/monitor_recorders.h"
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace toolkit_test;

namespace {

constexpr size_t Bank = 30720;
constexpr uint64_t SmallDiskBytes = 200 * 1024;

std::string Le32Text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The sizes a WAV header gives, as the file's own size would.
void ExpectHeaderTellsSize(const std::string& wav) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(4, 4), Le32Text(static_cast<uint32_t>(wav.size() - 8)));
    EXPECT_EQ(wav.substr(40, 4), Le32Text(static_cast<uint32_t>(wav.size() - 44)));
}

// A 1.44 MB diskette image: its boot sector, then sectors that tell their number.
std::string Diskette() {
    std::string image(1474560, '\0');
    const unsigned char bpb[] = {0xEB, 0x3C, 0x90, 'M', 'K', 'F',  'S', '.',  'F',  'A',  'T', 0x00,
                                 0x02, 1,    1,    0,   2,   0xE0, 0,   0x40, 0x0B, 0xF0, 9,   0};
    image.replace(0, sizeof bpb, reinterpret_cast<const char*>(bpb), sizeof bpb);
    image[510] = '\x55';
    image[511] = '\xAA';
    for (size_t sector = 1; sector < 2880; ++sector)
        image.replace(sector * 512, 4, Le32Text(static_cast<uint32_t>(sector)));
    return image;
}

struct FullCase {
    const char* what;
    bool smallDisk;             // else a file-size limit, or PCSIM_DISKFULL
    uint64_t fileSizeLimit = 0; // bytes
    const char* diskFull = "";  // PCSIM_DISKFULL
};

const FullCase FullCases[] = {
    {"a full tmpfs", true},
    {"a file-size limit", false, SmallDiskBytes},
    {"PCSIM_DISKFULL", false, 0, "204800"},
};

// RECMEAS on a disk that fills keeps the banks that fit whole, with the header patched for
// them and the run-time error its full DOS disk gives.
TEST(HostFiles, RecordingOnAFullHostDiskKeepsWholeBanks) {
    for (const FullCase& c : FullCases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk;
        TempFolder folder;
        if (c.smallDisk && !disk.mounted)
            GTEST_SKIP() << disk.why;
        RunSpec spec{"recmeas",
                     {"T.WAV"},
                     {{"PCSIM_SPDIF", "tone:44100"}, {"PCSIM_KEYS", "0.5:a,30:b"}},
                     "",
                     c.smallDisk ? disk.path : folder.path()};
        spec.fileSizeLimit = c.fileSizeLimit;
        if (*c.diskFull)
            spec.env["PCSIM_DISKFULL"] = c.diskFull;
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 101) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string wav = ReadFile(spec.folder + "/T.WAV");
        EXPECT_EQ(wav.size(), 6 * Bank);
        ExpectHeaderTellsSize(wav);
        EXPECT_NE(r.screen.find("Run-time error 101: disk write error (T.WAV)\n"
                                "Recording ended early: 184320 bytes kept in T.WAV\n"),
                  std::string::npos)
            << r.screen;
    }
}

// SECTDMPB's block writes come back short: its own message, exit 0, the sectors that fit.
TEST(HostFiles, ImagingOnAFullHostDiskEndsWithTheImagersMessage) {
    TempFolder source;
    const std::string volume = Diskette();
    WriteFile(source / "disk.img", volume);
    for (const FullCase& c : FullCases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk;
        TempFolder folder;
        if (c.smallDisk && !disk.mounted)
            GTEST_SKIP() << disk.why;
        RunSpec spec{"sectdmpb",
                     {},
                     {{"PCSIM_DISK_A", source / "disk.img"}, {"PCSIM_SPDIF", "none"}},
                     "a\nOUT.IMG\n\n\n",
                     c.smallDisk ? disk.path : folder.path()};
        spec.fileSizeLimit = c.fileSizeLimit;
        if (*c.diskFull)
            spec.env["PCSIM_DISKFULL"] = c.diskFull;
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.screen.ends_with("\nError occured during writing destination.\n"))
            << r.screen;
        EXPECT_TRUE(ReadFile(spec.folder + "/OUT.IMG") == volume.substr(0, SmallDiskBytes));
    }
}

// The card's WAV file on a disk that fills: the sound that fitted in whole frames, a header
// that says so, one note, and the exit code of an incomplete record of the run.
TEST(HostFiles, SoundFileOnAFullHostDiskKeepsAValidFile) {
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << disk.why;
    const std::string sink = disk / "sink.wav";
    auto r = RunMonitor(Spec("recmon", {}, "4:a", {{"PCSIM_SB", "sb16,out=wav:" + sink}}));
    EXPECT_EQ(r->result.exitCode, 2);
    EXPECT_EQ(r->result.err, "pcsim: PCSIM_SB: cannot write \"" + sink +
                                 "\": No space left on device; the sound before it is kept\n");
    const std::string wav = ReadFile(sink);
    EXPECT_GT(wav.size(), 100000u);
    EXPECT_EQ((wav.size() - 44) % 4, 0u);
    ExpectHeaderTellsSize(wav);
}

// ---------------------------------------------------------------- outputs and inputs

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename()] = ReadFile(entry.path());
    return files;
}

struct ClashCase {
    const char* what;
    std::map<std::string, std::string> env;
    const char* line; // the start of the one line
};

// Outputs named by the settings: a clash with an input or another output is one line and
// exit 2 at start; no file changes, none is made.
TEST(HostFiles, SettingsThatWouldOverwriteAnInputAreRefused) {
    TempFolder dir;
    WriteFile(dir / "f.img", Diskette());
    WriteFile(dir / "src.wav", WavBytes(44100, 2, CountingStereo(4000)));
    WriteFile(dir / "old.txt", "an unrelated file\n");
    ASSERT_EQ(::link((dir / "f.img").c_str(), (dir / "alias.img").c_str()), 0);
    ASSERT_EQ(::symlink("src.wav", (dir / "sym.wav").c_str()), 0);
    const ClashCase cases[] = {
        {"statistics over a disk image",
         {{"PCSIM_DISK_A", "f.img"}, {"PCSIM_STATS", "f.img"}},
         "pcsim: PCSIM_STATS: \"f.img\" is the disk of PCSIM_DISK_A; nothing written"},
        {"statistics over a hard link of the image",
         {{"PCSIM_DISK_A", "f.img"}, {"PCSIM_STATS", "alias.img"}},
         "pcsim: PCSIM_STATS: \"alias.img\" is the disk of PCSIM_DISK_A"},
        {"screen over the source",
         {{"PCSIM_SPDIF", "wav:src.wav"}, {"PCSIM_SCREEN", "src.wav"}},
         "pcsim: PCSIM_SCREEN: \"src.wav\" is the source of PCSIM_SPDIF"},
        {"trace over a symbolic link to the source",
         {{"PCSIM_SPDIF", "wav:src.wav"}, {"PCSIM_TRACE", "sym.wav"}},
         "pcsim: PCSIM_TRACE: \"sym.wav\" is the source of PCSIM_SPDIF"},
        {"the card's sound over the source",
         {{"PCSIM_SPDIF", "wav:src.wav"}, {"PCSIM_SB", "sb16,out=wav:src.wav"}},
         "pcsim: PCSIM_SB: \"src.wav\" is the source of PCSIM_SPDIF"},
        {"raw source and statistics",
         {{"PCSIM_SPDIF", "raw:src.wav"}, {"PCSIM_STATS", "./src.wav"}},
         "pcsim: PCSIM_STATS: \"./src.wav\" is the source of PCSIM_SPDIF"},
        {"two outputs on an existing file",
         {{"PCSIM_TRACE", "old.txt"}, {"PCSIM_SB", "sb16,out=wav:old.txt"}},
         "pcsim: PCSIM_TRACE: \"old.txt\" is the output of PCSIM_SB"},
        {"two outputs on a new file",
         {{"PCSIM_TRACE", "new.txt"}, {"PCSIM_STATS", "new.txt"}},
         "pcsim: PCSIM_STATS: \"new.txt\" is the output of PCSIM_TRACE"},
        {"the card's sound and statistics on a new file",
         {{"PCSIM_SB", "sb16,out=wav:new.wav"}, {"PCSIM_STATS", "new.wav"}},
         "pcsim: PCSIM_STATS: \"new.wav\" is the output of PCSIM_SB"},
    };
    const std::map<std::string, std::string> before = Contents(dir.path());
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunSpec spec{"rateprob", {}, c.env, "", dir.path()};
        spec.env.emplace("PCSIM_SPDIF", "none");
        spec.env.emplace("PCSIM_SCREEN", "screen.txt");
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contents(dir.path()) == before) << "a file changed, or one was made";
    }
}

// A host path with a line end in it, in every message that names one: the path in double
// quotes with the line end escaped, and the message one line.
TEST(HostFiles, HostPathsInMessagesStayOnOneLine) {
    TempFolder dir;
    WriteFile(dir / "in\nput.wav", WavBytes(44100, 2, CountingStereo(4000)));
    const ClashCase cases[] = {
        {"wav source",
         {{"PCSIM_SPDIF", "wav:a\nb"}},
         "pcsim: PCSIM_SPDIF: wav source \"a\\nb\": cannot open (No such file or directory)"},
        {"raw source",
         {{"PCSIM_SPDIF", "raw:a\nb"}},
         "pcsim: PCSIM_SPDIF: raw source \"a\\nb\": cannot open (No such file or directory)"},
        {"alsa source",
         {{"PCSIM_SPDIF", "alsa:a\nb"}},
         "pcsim: PCSIM_SPDIF: alsa source \"a\\nb\": "},
        {"the card's sound file",
         {{"PCSIM_SB", "sb16,out=wav:no/a\nb"}},
         "pcsim: PCSIM_SB: cannot create \"no/a\\nb\": No such file or directory"},
        {"screen",
         {{"PCSIM_SCREEN", "no/a\nb"}},
         "pcsim: PCSIM_SCREEN: cannot create \"no/a\\nb\": No such file or directory"},
        {"trace",
         {{"PCSIM_TRACE", "no/a\nb"}},
         "pcsim: PCSIM_TRACE: cannot create \"no/a\\nb\": No such file or directory"},
        {"statistics",
         {{"PCSIM_STATS", "no/a\nb"}},
         "pcsim: PCSIM_STATS: cannot create \"no/a\\nb\": No such file or directory"},
        {"parallel port",
         {{"PCSIM_LPT", "ppdev:a\nb"}},
         "pcsim: PCSIM_LPT: cannot use \"a\\nb\": "},
        {"clash",
         {{"PCSIM_SPDIF", "wav:in\nput.wav"}, {"PCSIM_STATS", "in\nput.wav"}},
         "pcsim: PCSIM_STATS: \"in\\nput.wav\" is the source of PCSIM_SPDIF; nothing written"},
    };
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunSpec spec{"rateprob", {}, c.env, "", dir.path()};
        spec.env.emplace("PCSIM_SPDIF", "none");
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A recording through a symbolic link out of its drive's folder is path not found, and the
// folder outside stays as it was; a link that stays inside records.
TEST(HostFiles, RecordingThroughALinkOutOfTheDriveIsRefused) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "drv/sub");
    std::filesystem::create_directories(dir / "outside");
    WriteFile(dir / "outside/victim.txt", "victim\n");
    std::filesystem::create_directory_symlink("../outside", dir / "drv/LINKDIR");
    std::filesystem::create_symlink("../outside/victim.txt", dir / "drv/EVIL.WAV");
    std::filesystem::create_directory_symlink("sub", dir / "drv/INSIDE");
    const struct {
        const char* name;
        int exitCode;
    } cases[] = {{"R:LINKDIR\\X.WAV", 3}, {"R:EVIL.WAV", 3}, {"R:INSIDE\\X.WAV", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSpec spec{"recmeas",
                     {c.name},
                     {{"PCSIM_DRIVE_R", "drv"},
                      {"PCSIM_SPDIF", "tone:44100"},
                      {"PCSIM_KEYS", "1.5:a,2:b,3:c"}},
                     "",
                     dir.path()};
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 3) {
            EXPECT_NE(
                r.screen.find(std::string("Run-time error 3: path not found (") + c.name + ")\n"),
                std::string::npos)
                << r.screen;
        }
    }
    EXPECT_EQ(Contents(dir / "outside"),
              (std::map<std::string, std::string>{{"victim.txt", "victim\n"}}));
    ExpectHeaderTellsSize(ReadFile(dir / "drv/sub/X.WAV"));
}

// A recording over the run's own source, or over the card's sound file, is a file in use:
// the DOS error for it, and the file stays as it was.
TEST(HostFiles, RecordingOverAFileInUseIsAccessDenied) {
    TempFolder dir;
    const std::string source = WavBytes(44100, 2, CountingStereo(44100 * 4));
    WriteFile(dir / "SRC.WAV", source);
    struct Case {
        const char* program;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"recmeas", {{"PCSIM_SPDIF", "wav:SRC.WAV"}}},
        {"recmon", {{"PCSIM_SPDIF", "wav:SRC.WAV"}, {"PCSIM_SB", "sb16,out=wav:T.WAV"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string target = c.env.count("PCSIM_SB") ? "T.WAV" : "SRC.WAV";
        RunSpec spec{c.program, {target}, c.env, "", dir.path()};
        spec.env["PCSIM_KEYS"] = "1.5:a,2.5:b,3:c";
        const RunResult r = RunProgram(spec);
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_NE(r.screen.find("Run-time error 5: file access denied (" + target + ")\n"),
                  std::string::npos)
            << r.screen;
        EXPECT_TRUE(ReadFile(dir / "SRC.WAV") == source);
        if (target == "T.WAV")
            ExpectHeaderTellsSize(ReadFile(dir / "T.WAV")); // the card's, whole
    }
}

// A listing over a disk image, and an input that is a file the run writes: access denied.
TEST(HostFiles, ListingOverAFileInUseIsAccessDenied) {
    TempFolder dir;
    WriteFile(dir / "X.IMG", Diskette());
    WriteFile(dir / "IN.BIN", std::string("\x02\x00\x03\x22", 4));
    const std::string image = ReadFile(dir / "X.IMG");
    const std::string input = ReadFile(dir / "IN.BIN");
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        const char* name;
    };
    const Case cases[] = {
        {{{"PCSIM_DISK_A", "X.IMG"}}, {"IN.BIN", "X.IMG"}, "X.IMG"},
        {{{"PCSIM_TRACE", "OUT.TXT"}}, {"OUT.TXT", "L.51"}, "OUT.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunProgram({"vorta", c.args, c.env, "", dir.path()});
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_NE(r.screen.find(std::string("file access denied (") + c.name + ")"),
                  std::string::npos)
            << r.screen;
    }
    EXPECT_TRUE(ReadFile(dir / "X.IMG") == image);
    EXPECT_EQ(ReadFile(dir / "IN.BIN"), input);
}

// A file the program is to read, or to read and write, named as an output of the run: the
// program's open is refused, and the file stays as it was. The screen and the statistics
// are written at the end; the trace, written beside its name as the run goes, is dropped.
TEST(HostFiles, ProgramInputNamedAsAnOutputIsKept) {
    TempFolder dir;
    const std::string input("\x02\x00\x03\x22", 4);
    const std::string wav = WavBytes(44100, 2, CountingStereo(300));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const std::string& bytes;
        int exitCode;
        const char* use;
    };
    const Case cases[] = {
        {"vorta", {"IN.BIN", "L.51"}, input, 5, "a file the program reads"},
        {"pelston", {"IN.BIN", "48000"}, wav, 2, "a file the program opens"}, // read/write
    };
    for (const Case& c : cases) {
        for (const char* variable : {"PCSIM_SCREEN", "PCSIM_STATS", "PCSIM_TRACE"}) {
            SCOPED_TRACE(std::string(c.program) + " " + variable);
            WriteFile(dir / "IN.BIN", c.bytes);
            const RunResult r =
                RunProgram({c.program, c.args, {{variable, "IN.BIN"}}, "", dir.path()});
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            EXPECT_EQ(r.err, "pcsim: " + std::string(variable) + ": \"IN.BIN\" is " + c.use +
                                 "; nothing written\n");
            EXPECT_TRUE(ReadFile(dir / "IN.BIN") == c.bytes);
            EXPECT_EQ(Contents(dir.path()).size(), 1u) << "a file is left beside it";
        }
    }
}

// A trace over an existing file through a symbolic link: the file the link names takes the
// trace and keeps its permissions, the link stays a link, nothing else is left.
TEST(HostFiles, TraceReplacesTheFileItsNameLeadsTo) {
    TempFolder dir;
    WriteFile(dir / "old.txt", "an older trace\n");
    ASSERT_EQ(::chmod((dir / "old.txt").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("old.txt", (dir / "link.txt").c_str()), 0);
    const RunResult r = RunProgram({"rateprob",
                                    {},
                                    {{"PCSIM_SPDIF", "tone:44100"}, {"PCSIM_TRACE", "link.txt"}},
                                    "",
                                    dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string trace = ReadFile(dir / "old.txt");
    EXPECT_GT(trace.size(), 100000u);
    EXPECT_TRUE(trace.ends_with("\n"));
    EXPECT_EQ(trace.find("an older trace"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Contents(dir.path()).size(), 2u) << "the new file beside the name is left";
}

// A trace on a disk that fills ends at its last whole line, and one line says what it kept.
TEST(HostFiles, TraceOnAFullHostDiskEndsAtItsLastWholeLine) {
    SmallDisk disk("64k");
    if (!disk.mounted)
        GTEST_SKIP() << disk.why;
    const std::string path = disk / "trace.txt";
    const RunResult r = RunProgram(
        {"rateprob", {}, {{"PCSIM_SPDIF", "tone:44100"}, {"PCSIM_TRACE", path}}, "", disk.path});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const std::string trace = ReadFile(path);
    EXPECT_GT(trace.size(), 30000u);
    EXPECT_TRUE(trace.ends_with("\n"))
        << trace.substr(trace.size() - std::min<size_t>(40, trace.size()));
    EXPECT_EQ(r.err, "pcsim: PCSIM_TRACE: cannot write \"" + path +
                         "\": No space left on device; the trace before it is kept, " +
                         std::to_string(trace.size()) + " bytes of whole lines\n");
    EXPECT_EQ(Contents(disk.path).size(), 1u) << "the new file beside the name is left";
}

std::string Shell(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A loop device read as the disk, imaged into its own backing file: the file is the disk's,
// so the image cannot be created over it, nor a setting's output.
TEST(HostFiles, ImagingALoopDeviceIntoItsBackingFileIsRefused) {
    TempFolder dir;
    const std::string volume = Diskette();
    WriteFile(dir / "VICTIM.IMG", volume);
    const std::string device =
        Shell("losetup -r -f --show '" + dir / "VICTIM.IMG" + "' 2>/dev/null");
    if (device.rfind("/dev/loop", 0) != 0)
        GTEST_SKIP() << "no loop device (losetup needs root and /dev/loop-control)";
    const RunResult r = RunProgram({"sectdump",
                                    {},
                                    {{"PCSIM_DISK_A", device}, {"PCSIM_SPDIF", "none"}},
                                    "a\nVICTIM.IMG\n\n\n",
                                    dir.path()});
    const RunResult stats = RunProgram(
        {"sectdump",
         {},
         {{"PCSIM_DISK_A", device}, {"PCSIM_SPDIF", "none"}, {"PCSIM_STATS", "VICTIM.IMG"}},
         "",
         dir.path()});
    Shell("losetup -d " + device);
    EXPECT_EQ(stats.exitCode, 2);
    EXPECT_EQ(stats.err, "pcsim: PCSIM_STATS: \"VICTIM.IMG\" is the backing file of \"" + device +
                             "\", the disk of PCSIM_DISK_A; nothing written\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.screen.ends_with("\nError creating output file 'VICTIM.IMG'.\n")) << r.screen;
    EXPECT_TRUE(ReadFile(dir / "VICTIM.IMG") == volume);
}

} // namespace
