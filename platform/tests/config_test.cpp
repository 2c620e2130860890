// The PCSIM_* parsers and the output files a configuration names.
#include "platform/devices/sound_blaster16.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include "platform/common/options.h"
#include "platform/dos/dos.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- option lists

constexpr OptionKey TestKeys[] = {{"port=HEX"}, {"irq=N"}, {"loop"}, {"out=SINK"}};

// Runs each text against the four TestKeys. A key declared with "=" takes a value, which may be
// empty ("irq="), and "loop" takes none. An item is cut at its first "=", so "out=wav:PATH=1"
// gives the value "wav:PATH=1".
TEST(OptionList, SplitsHeadAndItems) {
    struct Case {
        const char* text;
        // When set, the head runs on over commas until an item that fits one of the keys:
        // "hw:1,0,irq=5" has the head "hw:1,0", and in "plughw:CARD=x,DEV=0" nothing fits, so the
        // whole text is the head.
        bool headTakesCommas;
        const char* head;
        std::vector<std::pair<std::string, std::string>> items;
    };
    const Case cases[] = {
        {"sb16", false, "sb16", {}},
        {"", false, "", {}},
        {"sb16,port=220,irq=5", false, "sb16", {{"port", "220"}, {"irq", "5"}}},
        {"sb16,loop,out=wav:a.wav", true, "sb16", {{"loop", ""}, {"out", "wav:a.wav"}}},
        {"x,out=wav:PATH=1", false, "x", {{"out", "wav:PATH=1"}}},
        {"x,irq=", false, "x", {{"irq", ""}}},
        {"hw:1,0,irq=5", true, "hw:1,0", {{"irq", "5"}}},
        {"plughw:CARD=x,DEV=0", true, "plughw:CARD=x,DEV=0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto list = ParseOptionList(c.text, TestKeys, c.headTakesCommas, "option", error);
        ASSERT_TRUE(list) << error;
        EXPECT_EQ(list->head, c.head);
        ASSERT_EQ(list->items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(list->items[i].key, c.items[i].first);
            EXPECT_EQ(list->items[i].value, c.items[i].second);
            // find() must return the element inside the list itself, not a copy, so its result is
            // good only as long as the list is.
            EXPECT_EQ(list->find(c.items[i].first), &list->items[i]);
        }
        // "dma" is not among the TestKeys, so no row can hold it; a key that was not given is a
        // null pointer, not an error.
        EXPECT_EQ(list->find("dma"), nullptr);
    }
}

// Every way an item can fail to fit its key: unknown name, a value where none belongs, a missing
// "=", an empty item, other letter case, a repeat. The item is quoted whole, value included,
// except for a repeat, which names just the key.
TEST(OptionList, NamesTheBadItem) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"sb16,dma=1", "unknown option 'dma=1' (expected port=HEX, irq=N, loop or out=SINK)"},
        {"sb16,loop=1", "unknown option 'loop=1'"},
        {"sb16,irq", "unknown option 'irq'"},
        {"sb16,", "unknown option ''"},
        {"sb16,,loop", "unknown option ''"},
        {"sb16,PORT=220", "unknown option 'PORT=220'"},
        {"sb16,irq=5,irq=7", "option 'irq' given twice"},
        {"sb16,loop,port=1,loop", "option 'loop' given twice"},
        {"hw:1,0", "unknown option '0'"}, // without headTakesCommas
        {"sb16,out=wav:a,b.wav", "unknown option 'b.wav'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseOptionList(c.text, TestKeys, false, "option", error));
        // Looks for a part of the message, so the first row alone pins down the list of expected
        // options and the others can stay short.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------- numbers

TEST(Numbers, IntegersInTheirRange) {
    struct Case {
        const char* text;
        // Both ends are included: 10 passes in 0 to 10 and 11 does not. The low end also decides
        // whether a sign may be written at all.
        int64_t low, high;
        // An empty optional, written {} in the table, means the text is refused.
        std::optional<int64_t> value;
    };
    // Leading zeros are plain decimal ("007" is 7), and blanks, exponents and hex prefixes are
    // refused. The last three rows sit at the edge of int64_t: the largest value passes, one more
    // is refused rather than wrapped, and so is a number of 32 digits.
    const Case cases[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"11", 0, 10, {}},
        {"007", 0, 10, 7},
        {"-1", 0, 10, {}},
        {"+1", 0, 10, {}}, // no sign where none can be negative
        {"-5", -5, 5, -5},
        {"+5", -5, 5, 5},
        {"-6", -5, 5, {}},
        {"--1", -5, 5, {}},
        {"-", -5, 5, {}},
        {"", 0, 10, {}},
        {" 1", 0, 10, {}},
        {"1 ", 0, 10, {}},
        {"1e3", 0, 10000, {}},
        {"0x10", 0, 100, {}},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX},
        {"9223372036854775808", 0, INT64_MAX, {}},
        {"99999999999999999999999999999999", 0, INT64_MAX, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInteger(c.text, c.low, c.high), c.value);
    }
}

// Ports are bare hex digits in either case, without "0x", "$" or a sign. The limit is on the value
// and not on the length: twenty digits with leading zeros still give 0x220, while the three digits
// of 400 are one past 0x3FF.
TEST(Numbers, HexForPorts) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"220", 0x220}, {"3ff", 0x3FF},
        {"3FF", 0x3FF}, {"400", {}},
        {"0x220", {}},  {"$220", {}},
        {"", {}},       {"-1", {}},
        {"22g", {}},    {"00000000000000000220", 0x220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHex(c.text, 0, 0x3FF), c.value);
    }
}

// A decimal point needs digits on both sides, so ".5" and "5." are refused, as are exponents and
// the words inf and nan. The upper bound is 1000000 and belongs to the range: "1000000.0" passes
// and "1000000.1" does not.
TEST(Numbers, SecondsAreDecimalFiniteAndBounded) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0.0},
        {"2.5", 2.5},
        {"1000000", 1e6},
        {"1000000.0", 1e6},
        {"1000000.1", {}},
        {"99999999999999999999", {}},
        {std::string(400, '9'), {}}, // beyond a double
        {"1e3", {}},
        {"inf", {}},
        {"nan", {}},
        {".5", {}},
        {"5.", {}},
        {"1.2.3", {}},
        {"-1", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSeconds(c.text), c.value);
    }
    // The second argument replaces the default upper bound, so 5 is too large where 4 is the
    // limit.
    EXPECT_EQ(ParseSeconds("5", 4), std::nullopt);
}

// ---------------------------------------------------------------- variables

// A scratch folder holding a file to stand for a disk image, a folder and a FIFO.
struct DiskFolder {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // three paths below are built from this one.
    toolkit_test::TempFolder dir;
    std::string image = dir / "x.img";
    std::string folder = dir / "folder";
    std::string fifo = dir / "fifo";
    DiskFolder() {
        fs::create_directories(folder);
        // Nine bytes are enough here. ReadConfig looks at what kind of file the path names but
        // does not hold bad sectors against its size: the table below has "bad=0-4294967295"
        // accepted for this image.
        std::ofstream(image) << "not empty";
        ::mkfifo(fifo.c_str(), 0600);
    }
};

// Puts one entry at a time through ReadConfig. The rows with paths need real files, because a disk
// setting is checked against the file system while it is read, whereas the device of
// "ppdev:/dev/missing" is not.
TEST(ReadConfig, EachBadValueNamesItsVariable) {
    struct Case {
        std::string entry;
        // A fragment that must appear in the message, not the whole of it, as the messages may
        // also quote scratch paths that change from run to run.
        const char* message; // nullptr: accepted
    };
    // Has to live until the loop is done, since the entries name files inside its folder and
    // ReadConfig looks at them.
    const DiskFolder disks;
    const std::string image = disks.image;
    const Case cases[] = {
        {"PCSIM_KEYS=", "expected TIME:KEY"},
        {"PCSIM_KEYS=99999999999999999999:a", "bad time \"99999999999999999999\""},
        {"PCSIM_KEYS=" + std::string(400, '9') + ":a", "bad time"},
        {"PCSIM_KEYS=1000000.5:a", "bad time"},
        {"PCSIM_KEYS=1000000:a", nullptr},
        {"PCSIM_KEYS=1e999:a", "bad time \"1e999\""},
        {"PCSIM_KEYS=1.5:tab", "unknown key \"tab\""},
        {"PCSIM_KEYS=1:a,2:spacebar,3:b", "unknown key \"spacebar\""},
        {"PCSIM_KEYS=1:,,2:space", nullptr}, // the ',' key
        // A value's line end and other control characters show escaped: one line.
        {"PCSIM_SPEED=fast\n", "expected realtime or fast, not \"fast\\n\""},
        {"PCSIM_KEYS=1:\x1b[A", "unknown key \"\\x1B[A\""},
        {"PCSIM_SB=sb16,port=2\n20", "port=2\\n20: expected"},
        {"PCSIM_DRIVE_G=\"a\\b\"\r", "\"\\\"a\\\\b\\\"\\r\" is not a folder"},
        // What exists before a comma is the path; the rest is an unknown modifier.
        {"PCSIM_DISK_A=" + image + ",foo", "unknown modifier 'foo' (expected cdrom or bad="},
        {"PCSIM_DISK_A=" + image + ",foo,cdrom", "unknown modifier 'foo'"},
        {"PCSIM_DISK_A=" + image + ",cdrom,foo", "unknown modifier 'foo'"},
        {"PCSIM_DISK_A=" + disks.dir.path() + "/missing.img,foo", "No such file or directory"},
        {"PCSIM_DISK_=x.img", "a disk is one drive letter"},
        {"PCSIM_DISK_CC=x.img", "a disk is one drive letter"},
        {"PCSIM_DISK_1=x.img", "a disk is one drive letter"},
        {"PCSIM_DISK_a=" + image, nullptr},
        {"PCSIM_DISK_a=" + image + ",cdrom,bad=0-3+7+9-9", nullptr},
        {"PCSIM_DISK_A=" + disks.dir.path() + "/missing.img", "No such file or directory"},
        {"PCSIM_DISK_A=" + disks.folder, "is a folder, not a disk image"},
        {"PCSIM_DISK_A=" + disks.fifo, "neither an image file nor a block device"},
        {"PCSIM_DISK_A=/dev/null", "neither an image file nor a block device"},
        {"PCSIM_DISK_A=", "expected PATH[,cdrom][,bad=FIRST-LAST...]"},
        {"PCSIM_DISK_A=,cdrom", "expected PATH"},
        {"PCSIM_DISK_A=" + image + ",bad=9-5", "bad sector range \"9-5\" ends before it starts"},
        {"PCSIM_DISK_A=" + image + ",bad=5-", "bad sector range \"5-\""},
        {"PCSIM_DISK_A=" + image + ",bad=1+", "bad sector range \"\""},
        {"PCSIM_DISK_A=" + image + ",bad=-1", "bad sector range \"-1\""},
        {"PCSIM_DISK_A=" + image + ",bad=4294967296", "bad sector range"},
        {"PCSIM_DISK_A=" + image + ",bad=0-4294967295", nullptr},
        {"PCSIM_DISK_A=" + image + ",bad=", "bad sector range"},
        {"PCSIM_DISK_A=" + image + ",bad", "unknown modifier 'bad'"},
        {"PCSIM_DISK_A=" + image + ",cdrom,cdrom", "modifier 'cdrom' given twice"},
        {"PCSIM_DISK_A=" + image + ",cdrom=1", "unknown modifier 'cdrom=1'"},
        {"PCSIM_DISK_A=" + image + ",bad=1,bad=2", "modifier 'bad' given twice"},
        {"PCSIM_DRIVE_=.", "a drive is one letter"},
        {"PCSIM_DRIVE_1=.", "a drive is one letter"},
        {"PCSIM_DRIVE=.", "no such setting"},
        {"PCSIM_DISK=x", "no such setting"},
        {"PCSIM_SBX=sb16", "no such setting"},
        {"PCSIM_SB=anything", "expected none or sb16"},
        {"PCSIM_SB=sb16,volume=3", "unknown option 'volume=3'"},
        {"PCSIM_SB=sb16,port=2g0", "port=2g0: expected 220, 240, 260 or 280"},
        {"PCSIM_SB=sb16,port=230", "port=230: expected 220"},
        {"PCSIM_SB=sb16,port=0x220", "port=0x220"},
        {"PCSIM_SB=sb16,irq=3", "irq=3: expected 5 or 7"},
        {"PCSIM_SB=sb16,irq=10", "irq=10"},
        {"PCSIM_SB=sb16,irq=", "irq=: expected 5 or 7"},
        {"PCSIM_SB=sb16,dma=4", "dma=4: expected 0, 1 or 3"},
        {"PCSIM_SB=sb16,dma=2", "dma=2"},
        {"PCSIM_SB=sb16,hdma=4", "hdma=4: expected 5, 6 or 7"},
        {"PCSIM_SB=sb16,hdma=8", "hdma=8"},
        {"PCSIM_SB=sb16,mpu=300", "mpu=300"},
        {"PCSIM_SB=sb16,dsp=4.5", "dsp=4.5: expected a DSP version"},
        {"PCSIM_SB=sb16,dsp=5.00", "dsp=5.00"},
        {"PCSIM_SB=sb16,ppm=100001", "ppm=100001"},
        {"PCSIM_SB=sb16,out=speaker", "out=speaker: expected null"},
        {"PCSIM_SB=sb16,out=wav:", "out=wav:"},
        {"PCSIM_SB=sb16,irq=5,irq=7", "option 'irq' given twice"},
        {"PCSIM_SB=none,port=220", "none takes no options"},
        {"PCSIM_SB=none", nullptr},
        {"PCSIM_SB=sb16,port=280,irq=7,dma=3,hdma=7,dsp=3.02,ppm=-250,out=wav:x.wav", nullptr},
        {"PCSIM_LPT=anything", "expected board, none or ppdev:DEVICE, not \"anything\""},
        {"PCSIM_LPT=board,stuck=3:1,dead", nullptr},
        {"PCSIM_LPT=board,stuck=8:1", "takes a data bit 0-7"},
        {"PCSIM_LPT=ppdev:", "expected a device"},
        {"PCSIM_LPT=ppdev:/dev/missing", nullptr}, // opened when the machine is built
        {"PCSIM_MEMORY=99999999999999999999", "expected a number of bytes"},
        {"PCSIM_MEMORY=+5", "expected a number of bytes"},
        {"PCSIM_DISKFULL=0", nullptr},
        {"PCSIM_DISKSPEED=-5", "expected bytes per second above 0"},
        {"PCSIM_TICKS=", "expected a tick count"},
        {"PCSIM_STATS=", "expected a file name"},
        {"PCSIM_TRACE=", "expected a file name"},
        {"PCSIM_SPDIF=tone,rate=48000,rate=44100", "modifier 'rate' given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ConfigError error;
        // PATH=/bin must be passed over without a complaint; the prefix alone marks a variable as
        // a setting.
        const auto config = ReadConfig({"PATH=/bin", c.entry}, error);
        if (!c.message) {
            EXPECT_TRUE(config) << error.line();
            continue;
        }
        ASSERT_FALSE(config);
        // The variable is reported as it was spelt, up to the first "=". For "PCSIM_DISK_CC=x.img"
        // that is "PCSIM_DISK_CC", even though no such drive can exist.
        EXPECT_EQ(error.variable, c.entry.substr(0, c.entry.find('=')));
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        // Some rows hold a line feed in the value. It has to come out escaped, so that the report
        // stays one line whatever was typed.
        EXPECT_EQ(error.line().find('\n'), std::string::npos);
    }
}

// A path may hold commas: it runs up to the first modifier.
TEST(ReadConfig, DisksLandUnderTheirLetters) {
    const DiskFolder disks;
    // The comma is part of the file's name, so cutting the value at the first comma would look for
    // a file called "a" and fail.
    const std::string comma = disks.dir / "a,b.img";
    std::ofstream(comma) << "x";
    ConfigError error;
    // The modifiers come here as bad, then cdrom, the reverse of the order in the usage message,
    // so either order must do. The lower-case "b" is stored under 'B'.
    const auto config = ReadConfig(
        {"PCSIM_DISK_b=" + comma + ",bad=7+10-12,cdrom", "PCSIM_DISK_A=" + disks.image}, error);
    ASSERT_TRUE(config) << error.line();
    ASSERT_EQ(config->disks.size(), 2u);
    const DiskSetting& b = config->disks.at('B');
    EXPECT_EQ(b.path, comma);
    EXPECT_TRUE(b.cdrom);
    ASSERT_EQ(b.bad.size(), 2u);
    // A single sector is kept as a range whose ends are equal: "7+10-12" becomes 7-7 and 10-12,
    // both ends included.
    EXPECT_EQ(b.bad[0].first, 7u);
    EXPECT_EQ(b.bad[0].last, 7u);
    EXPECT_EQ(b.bad[1].first, 10u);
    EXPECT_EQ(b.bad[1].last, 12u);
    EXPECT_FALSE(config->disks.at('A').cdrom);
    EXPECT_TRUE(config->disks.at('A').bad.empty());
    EXPECT_FALSE(config->waveOut);

    // One letter, two spellings: the second is refused, for a disk as for a folder.
    const std::string folder = disks.dir.path();
    struct Twice {
        // Order counts: the first entry is valid by itself and the second must be the one refused,
        // which is why the checks below take the expected variable from entries[1].
        std::vector<std::string> entries;
        const char* message;
    };
    const Twice twice[] = {
        {{"PCSIM_DISK_a=" + disks.image, "PCSIM_DISK_A=" + disks.image},
         "drive A has a disk already"},
        {{"PCSIM_DRIVE_g=" + folder, "PCSIM_DRIVE_G=/"}, "drive G has a folder already"},
        {{"PCSIM_DRIVE_C=" + folder, "PCSIM_DRIVE_c=/"}, "drive C has a folder already"},
    };
    for (const Twice& t : twice) {
        // One error object serves all the rows, so a refusal has to replace what the row before
        // left in it; the exact comparison of the message would show any remains.
        EXPECT_FALSE(ReadConfig(t.entries, error)) << t.entries[1];
        EXPECT_EQ(error.variable, t.entries[1].substr(0, t.entries[1].find('=')));
        EXPECT_EQ(error.message, t.message);
    }
    // Given once, C's folder replaces the current one.
    const auto c = ReadConfig({"PCSIM_DRIVE_C=" + folder}, error);
    ASSERT_TRUE(c) << error.line();
    // The default folder for C does not count as given; if it did, this single entry would be
    // refused like the pairs above.
    EXPECT_EQ(c->drives, (std::map<char, std::string>{{'C', folder}}));
    // With no entries at all, C is the one drive and stands for the current folder.
    EXPECT_EQ(ReadConfig({}, error)->drives, (std::map<char, std::string>{{'C', "."}}));
}

// Reads the card's defaults, then a setting with nearly all options changed, then "none", then a
// sound device whose name has a colon in it.
TEST(ReadConfig, SoundBlasterSettingLandsInItsFields) {
    ConfigError error;
    auto config = ReadConfig({}, error);
    ASSERT_TRUE(config);
    // Settings of devices are looked up by their type. Check d before config is assigned again
    // below, as the reference may point into the old value.
    const SoundBlasterSetting& d = config->device<SoundBlasterSetting>();
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.port, 0x220);
    EXPECT_EQ(d.irq, 5u);
    EXPECT_EQ(d.dma, 1u);
    EXPECT_EQ(d.hdma, 5u);
    EXPECT_EQ(d.mpu, 0x330);
    EXPECT_EQ(d.dspMajor, 4);
    // The minor version is the two digits after the point read as a number: 5 here is version
    // 4.05, and "2.01" below gives 1. That is why the table above has "4.5" refused.
    EXPECT_EQ(d.dspMinor, 5);
    // The host's sound by default: a sound server when one answers, else ALSA's default.
    EXPECT_EQ(d.out.kind, AudioOutSetting::Kind::Default);

    config = ReadConfig(
        {"PCSIM_SB=sb16,port=240,irq=7,dma=0,hdma=6,dsp=2.01,ppm=-300,out=wav:dac.wav"}, error);
    ASSERT_TRUE(config) << error.line();
    const SoundBlasterSetting& sb = config->device<SoundBlasterSetting>();
    // The port is read as hex, so the text "240" is 0x240, or 576; the IRQ and DMA numbers are
    // decimal.
    EXPECT_EQ(sb.port, 0x240);
    EXPECT_EQ(sb.irq, 7u);
    EXPECT_EQ(sb.dma, 0u);
    EXPECT_EQ(sb.hdma, 6u);
    EXPECT_EQ(sb.dspMajor, 2);
    EXPECT_EQ(sb.dspMinor, 1);
    EXPECT_EQ(sb.ppm, -300);
    EXPECT_EQ(sb.out.kind, AudioOutSetting::Kind::Wav);
    EXPECT_EQ(sb.out.target, "dac.wav");
    // The card's own wav file is kept in its setting; it does not fill the configuration's
    // waveOut.
    EXPECT_FALSE(config->waveOut);

    config = ReadConfig({"PCSIM_SB=none"}, error);
    ASSERT_TRUE(config);
    // Absence is a flag in the setting: after "none" the setting can still be fetched, with
    // present false.
    EXPECT_FALSE(config->device<SoundBlasterSetting>().present);
    config = ReadConfig({"PCSIM_SB=sb16,out=alsa:plughw:1"}, error);
    ASSERT_TRUE(config);
    // Just the first colon separates the kind from its target, so "alsa:plughw:1" keeps the colon
    // in "plughw:1".
    EXPECT_EQ(config->device<SoundBlasterSetting>().out.target, "plughw:1");
}

// Sets many variables in one call, each to a value that differs from the others, so that a value
// landing in the wrong field is noticed.
TEST(ReadConfig, SettingsLandInTheirFields) {
    ConfigError error;
    const auto config = ReadConfig(
        {"PCSIM_SPEED=fast", "PCSIM_MEMORY=1000", "PCSIM_TICKS=65535", "PCSIM_DISKFULL=5",
         "PCSIM_DISKSPEED=7", "PCSIM_SCREEN=s", "PCSIM_TRACE=t", "PCSIM_STATS=u", "PCSIM_DRIVE_g=/",
         "PCSIM_SPDIF=alsa:hw:1", "PCSIM_KEYS=2:b,1:a", "PCSIM_LPT=board,dead,spp"},
        error);
    ASSERT_TRUE(config) << error.line();
    EXPECT_EQ(config->speed, Speed::Fast);
    EXPECT_EQ(config->memoryLimit, 1000u);
    EXPECT_EQ(config->startTicks, 65535u);
    EXPECT_EQ(config->diskFull, 5u);
    EXPECT_EQ(config->diskSpeed, 7u);
    EXPECT_EQ(config->screenPath, "s");
    EXPECT_EQ(config->tracePath, "t");
    EXPECT_EQ(config->statsPath, "u");
    // Given as PCSIM_DRIVE_g; the letter is raised to upper case before it becomes the map's key.
    EXPECT_EQ(config->drives.at('G'), "/");
    EXPECT_EQ(config->spdif.kind, SpdifSetting::Kind::Alsa);
    EXPECT_EQ(config->spdif.path, "hw:1");
    ASSERT_EQ(config->keys.size(), 2u);
    // The entry lists 2:b before 1:a, and the keys are kept by time, so 'a' comes first.
    EXPECT_EQ(config->keys[0].key, 'a');
    EXPECT_EQ(config->keys[1].seconds, 2.0);
    EXPECT_EQ(config->device<LptSetting>().kind, LptSetting::Kind::Board);
    EXPECT_TRUE(config->device<LptSetting>().faults.dead);
    // The option is written "spp" and selects the mode named Standard.
    EXPECT_EQ(config->device<LptSetting>().mode, ParallelPort::Mode::Standard);
}

// ---------------------------------------------------------------- output files

class OutputFileTest : public ::testing::Test {
  protected:
    // The process number and the test's name make the folder unique, so tests run at the same time
    // in several processes do not remove each other's files. A failed ASSERT here keeps the test
    // body from running, so the tests can rely on the FIFO being there.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("config_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        fs::create_directories(dir / "folder");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Absolute names pass unchanged, which lets a row name /dev/full or /dev/null; anything else
    // is placed in the test's folder.
    std::string at(const std::string& name) const {
        return name.starts_with("/") ? name : (dir / name).string();
    }
    // Takes the configuration by value and fixes speed, keyboard and start ticks, whatever the
    // caller set; the caller's copy keeps its own values. On failure the result is empty and the
    // reason is in error.
    std::unique_ptr<Session> create(MachineConfig config, std::string& error) {
        config.speed = Speed::Fast;
        config.noTerminalKeys = true;
        config.startTicks = 0;
        return Session::Create(config, {"TEST"}, "TEST", nullptr, error);
    }

    fs::path dir;
};

// Nothing may wait on a FIFO or take a device or folder for a file; none of the files is
// made when one of them cannot be.
TEST_F(OutputFileTest, RefusedAtStartAndNothingLeftBehind) {
    struct Case {
        // An empty name leaves that output unset. A "new." name must not exist afterwards, and
        // "old.trace" exists beforehand and must survive.
        const char* trace;
        const char* screen;
        const char* stats;
        // "%" stands for the test's folder, whose name is known only at run time; the loop puts it
        // in before comparing.
        const char* message;
    };
    // The faulty file moves from the first output to the last. With "new.trace", "new.screen" and
    // "fifo", two files could be made before the third is refused, and neither may be left.
    const Case cases[] = {
        {"fifo", "", "", "PCSIM_TRACE: cannot create \"%/fifo\": not a regular file"},
        {"new.trace", "fifo", "", "PCSIM_SCREEN: cannot create \"%/fifo\": not a regular file"},
        {"new.trace", "new.screen", "fifo", "PCSIM_STATS: cannot create"},
        {"", "/dev/full", "", "PCSIM_SCREEN: cannot create \"/dev/full\": not a regular file"},
        {"", "", "/dev/null", "PCSIM_STATS: cannot create \"/dev/null\": not a regular file"},
        {"", "", "folder", "PCSIM_STATS: cannot create \"%/folder\": not a regular file"},
        {"new.trace", "", "nowhere/x", "PCSIM_STATS: cannot create \"%/nowhere/x\""},
        {"old.trace", "new.screen", "folder", "PCSIM_STATS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Written afresh in each round, so a row that harmed the file cannot spoil the next one's
        // check.
        std::ofstream(dir / "old.trace") << "kept";
        MachineConfig config = toolkit_test::QuietConfig();
        if (*c.trace)
            config.tracePath = at(c.trace);
        if (*c.screen)
            config.screenPath = at(c.screen);
        if (*c.stats)
            config.statsPath = at(c.stats);
        std::string error;
        EXPECT_FALSE(create(config, error));
        std::string message = c.message;
        if (size_t p = message.find('%'); p != std::string::npos)
            message.replace(p, 1, dir.string());
        // The message must stand at the very start; what follows it, such as the system's reason
        // for "nowhere/x", is left open.
        EXPECT_EQ(error.find(message), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "new.trace"));
        EXPECT_FALSE(fs::exists(dir / "new.screen"));
        std::ifstream old(dir / "old.trace");
        std::string text;
        // Reads one word. A file that had been truncated would leave text empty and fail the
        // comparison.
        old >> text;
        EXPECT_EQ(text, "kept") << "an existing file is not truncated before the start";
    }
}

TEST_F(OutputFileTest, CreatedAtStartAndWrittenAtTheEnd) {
    // These 35 bytes are more than the 6 of "hello\n", so if the file were overwritten without
    // being emptied, the tail of the old text would show at the end.
    std::ofstream(dir / "screen.txt") << "old screen, longer than the new one";
    MachineConfig config = toolkit_test::QuietConfig();
    config.screenPath = at("screen.txt");
    config.statsPath = at("stats.txt");
    config.tracePath = at("trace.txt");
    std::string error;
    auto session = create(config, error);
    ASSERT_TRUE(session) << error;
    // Looked at before run(): the file is made when the session is created, not when it is first
    // written.
    EXPECT_TRUE(fs::exists(dir / "stats.txt"));
    // Emptied when it is written, at the end: a program that asks to read it meanwhile
    // finds it in use, and it stays as it was.
    EXPECT_EQ(fs::file_size(dir / "screen.txt"), 35u);
    EXPECT_EQ(fs::file_size(dir / "trace.txt"), 0u);
    // The port read gives the run something besides screen text before the statistics and the
    // trace are looked at.
    EXPECT_EQ(session->run([] {
        dos::Write("hello");
        dos::PortInByte(0x21);
    }),
              0);
    std::ifstream screen(dir / "screen.txt");
    std::stringstream text;
    text << screen.rdbuf();
    EXPECT_EQ(text.str(), "hello\n");
    EXPECT_GT(fs::file_size(dir / "stats.txt"), 0u);
    EXPECT_GT(fs::file_size(dir / "trace.txt"), 0u);
}

// A file that cannot take what is written at the end (here: over the file size limit) is
// one line on standard error, and a run that would have ended with 0 ends with 2.
TEST_F(OutputFileTest, FailedWriteAtTheEndFailsTheRun) {
    struct Case {
        const char* variable;
        int programCode;
        // What run() must return. A program that ended with 0 is turned into 2 by the failed
        // write, but one that ended with 5 keeps its 5, so its own failure is not hidden.
        int exitCode;
    };
    const Case cases[] = {
        {"PCSIM_SCREEN", 0, 2},
        {"PCSIM_STATS", 0, 2},
        {"PCSIM_TRACE", 0, 2},
        {"PCSIM_SCREEN", 5, 5},
    };
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, whose default action ends the process. Ignored,
    // the write fails with an error instead, and that is the case under test.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + std::to_string(c.programCode));
        const std::string path = at("out.txt");
        MachineConfig config = toolkit_test::QuietConfig();
        // The conditions below choose one of three fields, not a copy of its value, so the one
        // assignment sets the path of the variable under test and the other outputs stay as
        // QuietConfig left them.
        std::string variable = c.variable;
        (variable == "PCSIM_SCREEN"  ? config.screenPath
         : variable == "PCSIM_STATS" ? config.statsPath
                                     : config.tracePath) = path;
        std::string error;
        // Created under the normal limit, so that creating the session cannot be what fails; the
        // small limit is set afterwards and meets just what the run writes.
        auto session = create(config, error);
        ASSERT_TRUE(session) << error;
        // Static, so that the lambda passed to run() can read it without capturing anything. The
        // value is assigned on its own line because a static's initialiser would run in the first
        // round alone.
        static int programCode;
        programCode = c.programCode;
        rlimit small = saved;
        // Lowers the soft limit and leaves the hard one, so the process may raise it again without
        // privileges. Two bytes are less than any of the three outputs will need.
        small.rlim_cur = 2;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0); // not a file: the size limit would cut it
        std::fflush(stderr);
        // Keeps the real standard error while descriptor 2 points at the pipe. The pipe is read
        // after the run, so what is written to it has to fit into its buffer.
        const int savedStderr = ::dup(2);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[1]);
        const int code = session->run([] {
            dos::Write("more than two bytes of screen");
            for (int i = 0; i < 10; ++i)
                dos::PortInByte(0x21);
            if (programCode)
                dos::Halt(programCode);
        });
        // Flushed while descriptor 2 is still the pipe; text left in the buffer would otherwise go
        // to the real standard error and be missing from the check.
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        // Lifted before the checks, whose own output may be going to a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::string err(512, '\0');
        // Both copies of the write end are closed by now, so if nothing was written this returns 0
        // instead of waiting forever.
        const ssize_t got = ::read(pipeEnds[0], err.data(), err.size());
        err.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ::close(pipeEnds[0]);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(err.find("pcsim: " + variable + ": cannot write \"" + path + "\""), 0u) << err;
        // Exactly one line end: a second complaint about the same failure would count as a fault
        // here.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        // The session goes before its file is removed and before the next round builds another on
        // the same path.
        session.reset();
        fs::remove(path);
    }
    // The handler is a property of the whole process, so it is put back for the tests that follow.
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace
} // namespace pcsim
