/*
 * Builds the machine's configuration from environment entries. ReadProcessConfig copies the
 * process environment and calls ReadConfig, which finds each PCSIM_ name in the Variables table
 * and runs that row's setter on the value. The setters check the text, partly through parsers that
 * can be called on their own, and write into one MachineConfig; the first failure ends the reading
 * and becomes the ConfigError. Defaults that depend on what was given, the folder of drive C and
 * the start tick count, are filled in after the entries are read.
 */
#include "platform/config.h"

#include "platform/host/audio_out.h"
#include "platform/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

// A null-terminated array of "NAME=value" strings; POSIX leaves it to the program to declare it.
extern char** environ;

namespace pcsim {

namespace {

struct KeyName {
    const char* name;
    char key;
};
// Enter is a carriage return (13), as a PC keyboard gives it, not the host's line feed.
constexpr KeyName KeyNames[] = {{"space", ' '}, {"enter", '\r'}, {"esc", 27}, {"ctrl-c", 3}};

} // namespace

// Reads one TIME:KEY pair per turn of the loop, so "2.5:a,3:enter" gives 'a' at 2.5 and '\r' at 3.
// The keys stay in the order of the text, which need not be the order of time. On failure, keys
// may hold the pairs read before the bad one.
bool ParseKeys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    if (text.empty()) {
        error = "expected TIME:KEY[,TIME:KEY...]";
        return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) {
            error = "expected TIME:KEY at " + Quoted(text.substr(pos));
            return false;
        }
        std::string time = text.substr(pos, colon - pos);
        const auto seconds = ParseSeconds(time);
        if (!seconds) {
            error = "bad time " + Quoted(time) + " (virtual seconds from 0 to 1000000, e.g. 2.5)";
            return false;
        }
        pos = colon + 1;
        bool named = false;
        for (const KeyName& k : KeyNames) {
            std::string n = k.name;
            // A name counts only if a ',' or the end follows it. "1:e" is therefore the letter e,
            // and "1:escape" is not taken as esc with text left over but is refused as an unknown
            // key.
            if (text.compare(pos, n.size(), n) == 0 &&
                (pos + n.size() == text.size() || text[pos + n.size()] == ',')) {
                keys.push_back({*seconds, k.key});
                pos += n.size();
                named = true;
                break;
            }
        }
        if (!named) {
            if (pos >= text.size()) {
                error = "missing key after " + Quoted(time + ":");
                return false;
            }
            // A key runs to the next ',' (a ',' right after the ':' is the key itself).
            const size_t end =
                text[pos] == ',' ? pos + 1 : std::min(text.find(',', pos), text.size());
            // The length is counted in bytes, so "ab" is refused, and so is a single letter that
            // takes two bytes in UTF-8.
            if (end - pos != 1) {
                error = "unknown key " + Quoted(text.substr(pos, end - pos)) +
                        " (a key is one character, or space, enter, esc, ctrl-c)";
                return false;
            }
            keys.push_back({*seconds, text[pos]});
            ++pos;
        }
        if (pos < text.size()) { // a ',' here: the key ran to it
            ++pos;
            // Without this test the loop would simply end and "1:a," would be accepted.
            if (pos == text.size()) {
                error = "a ',' must be followed by TIME:KEY";
                return false;
            }
        }
    }
    return true;
}

uint32_t TicksForTimeOfDay(double secondsSinceMidnight) {
    double ticks = secondsSinceMidnight * 1193182.0 / 65536.0;
    // The cast drops the part of a tick already begun: noon, 43200 seconds, is 786521.3 ticks and
    // gives 786521.
    uint32_t t = static_cast<uint32_t>(ticks);
    // A leap second can bring the time to 86400 seconds, which is 1573042 ticks; the remainder
    // wraps that to 2 and keeps the count within a day.
    return t % TicksPerDay;
}

namespace {

constexpr OptionKey DiskKeys[] = {{"cdrom"}, {"bad=FIRST-LAST"}};

// One range of bad=: "N" or "N-M", sector numbers of 32 bits.
bool ParseSectorRange(std::string_view text, SectorRange& range, std::string& error) {
    // Without a '-', dash is npos, the first substr takes the whole text and last is a copy of
    // first, so "7" means 7-7. In "7-" the second number is empty and ParseInteger refuses it.
    const size_t dash = text.find('-');
    const auto first = ParseInteger(text.substr(0, dash), 0, UINT32_MAX);
    const auto last =
        dash == text.npos ? first : ParseInteger(text.substr(dash + 1), 0, UINT32_MAX);
    if (!first || !last) {
        error = "bad sector range " + Quoted(text) +
                " (expected FIRST-LAST or one sector, numbers from 0 to 4294967295, ranges "
                "joined by +)";
        return false;
    }
    if (*last < *first) {
        error = "bad sector range " + Quoted(text) + " ends before it starts";
        return false;
    }
    range = {static_cast<uint32_t>(*first), static_cast<uint32_t>(*last)};
    return true;
}

} // namespace

// Parses the list first, then looks at the file, and reads the sector ranges last, so a wrong path
// is reported before a wrong range. disk is overwritten early and may be half filled when this
// returns false.
bool ParseDiskSetting(const std::string& text, DiskSetting& disk, std::string& error) {
    const auto list = ParseOptionList(text, DiskKeys, true, "modifier", error);
    if (!list)
        return false;
    disk = DiskSetting{list->head, list->find("cdrom") != nullptr, {}};
    if (disk.path.empty()) {
        error = "expected PATH[,cdrom][,bad=FIRST-LAST...]";
        return false;
    }
    struct stat st {};
    if (stat(disk.path.c_str(), &st) != 0) {
        // Saved at once, because the stat calls in the loop below overwrite errno and the message
        // must give the reason for the full path.
        const int reason = errno;
        // The longest part before a comma that exists is the path, the rest a modifier.
        for (size_t comma = disk.path.rfind(','); comma != disk.path.npos && comma > 0;
             comma = disk.path.rfind(',', comma - 1)) {
            // With headTakesCommas a misspelt modifier ends up in the head: "a.img,cdrm" is looked
            // up as one path. If "a.img" exists, the message names 'cdrm' as the unknown modifier
            // instead of reporting a missing file. The loop's test for comma > 0 keeps comma - 1
            // from wrapping round.
            if (stat(disk.path.substr(0, comma).c_str(), &st) == 0) {
                const std::string rest = disk.path.substr(comma + 1);
                error = UnknownItem(rest.substr(0, rest.find(',')), DiskKeys, "modifier");
                return false;
            }
        }
        error = Quoted(disk.path) + ": " + std::strerror(reason);
        return false;
    }
    // st still describes the full path here, since the branch that reuses it always returns.
    if (S_ISDIR(st.st_mode)) {
        error = Quoted(disk.path) + " is a folder, not a disk image";
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = Quoted(disk.path) + " is neither an image file nor a block device";
        return false;
    }
    // "bad=1-3+7" gives the ranges 1-3 and 7-7. A '+' at the end leaves an empty last range, which
    // ParseSectorRange refuses. Ranges are kept in the order given and are not merged.
    if (const OptionItem* bad = list->find("bad")) {
        std::string_view ranges = bad->value;
        for (size_t start = 0;;) {
            const size_t plus = ranges.find('+', start);
            SectorRange range{};
            if (!ParseSectorRange(ranges.substr(start, plus - start), range, error))
                return false;
            disk.bad.push_back(range);
            if (plus == ranges.npos)
                break;
            start = plus + 1;
        }
    }
    return true;
}

namespace {

// One variable's parser: takes the variable's full name and its value; on a bad value
// returns false and a message without the name.
using Setter = bool (*)(const std::string& name, const std::string& value, MachineConfig& config,
                        std::string& message);

// One row of the table that ties a name to its setter. With prefix set, name is only the start of
// the variable's name, and the setter reads the rest itself.
struct Variable {
    const char* name;
    bool prefix; // a family of names such as PCSIM_DRIVE_<L>
    Setter set;
};

// Lets a setter store its message and return false in one statement.
bool Fail(std::string& message, std::string text) {
    message = std::move(text);
    return false;
}

bool SetSpeed(const std::string&, const std::string& value, MachineConfig& config,
              std::string& message) {
    if (value == "realtime")
        config.speed = Speed::Realtime;
    else if (value == "fast")
        config.speed = Speed::Fast;
    else
        return Fail(message, "expected realtime or fast, not " + Quoted(value));
    return true;
}

// The config is touched only when the whole value parsed; otherwise the parser has put its reason
// in message.
bool SetSpdif(const std::string&, const std::string& value, MachineConfig& config,
              std::string& message) {
    auto setting = ParseSpdifSetting(value, message);
    if (setting)
        config.spdif = *setting;
    return setting.has_value();
}

bool SetLpt(const std::string&, const std::string& value, MachineConfig& config,
            std::string& message) {
    auto setting = ParseLptSetting(value, message);
    if (setting)
        config.lpt = *setting;
    return setting.has_value();
}

bool SetKeys(const std::string&, const std::string& value, MachineConfig& config,
             std::string& message) {
    if (!ParseKeys(value, config.keys, message))
        return false;
    // ParseKeys keeps the order of the text, so a list such as "3:a,1:b" still has to be sorted
    // here.
    SortByTime(config.keys);
    config.keysScripted = true;
    return true;
}

// The drive letter of a PCSIM_DRIVE_<L> or PCSIM_DISK_<L> name, or 0.
char DriveLetter(const std::string& name, const char* prefix) {
    // FindVariable has matched the prefix, so the name is at least that long and substr cannot
    // throw. For PCSIM_DRIVE_ alone the rest is empty and the result is 0.
    const std::string letter = name.substr(std::char_traits<char>::length(prefix));
    // The cast is needed because std::isalpha is undefined for negative char values.
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

bool SetDrive(const std::string& name, const std::string& value, MachineConfig& config,
              std::string& message) {
    const char letter = DriveLetter(name, "PCSIM_DRIVE_");
    if (!letter)
        return Fail(message, "a drive is one letter, as in PCSIM_DRIVE_G");
    // Two different variables can mean one drive, as PCSIM_DRIVE_g and PCSIM_DRIVE_G both give
    // 'G'. The default folder of C does not count as a duplicate, because ReadConfig clears the
    // map before any setter runs.
    if (config.drives.count(letter))
        return Fail(message, std::string("drive ") + letter + " has a folder already");
    struct stat st {};
    if (value.empty() || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(message, Quoted(value) + " is not a folder");
    config.drives[letter] = value;
    return true;
}

bool SetDisk(const std::string& name, const std::string& value, MachineConfig& config,
             std::string& message) {
    const char letter = DriveLetter(name, "PCSIM_DISK_");
    if (!letter)
        return Fail(message, "a disk is one drive letter, as in PCSIM_DISK_A");
    if (config.disks.count(letter))
        return Fail(message, std::string("drive ") + letter + " has a disk already");
    DiskSetting disk;
    if (!ParseDiskSetting(value, disk, message))
        return false;
    // Must come after ParseDiskSetting, which assigns the whole struct and would wipe the name.
    disk.variable = name;
    config.disks[letter] = disk;
    return true;
}

// Variables of the devices that later programs bring: kept as given, checked there.
bool SetSoundBlaster(const std::string&, const std::string& value, MachineConfig& config,
                     std::string& message) {
    // The value is parsed in full here, and the result replaces the whole sound card setting,
    // including the output, for which the parser brings its own default.
    const auto setting = ParseSoundBlasterSetting(value, message);
    if (setting)
        config.soundBlaster = *setting;
    return setting.has_value();
}

bool SetMemory(const std::string&, const std::string& value, MachineConfig& config,
               std::string& message) {
    // The upper bound is INT64_MAX, not the full unsigned range, because ParseInteger works in
    // signed 64 bits. With a low bound of 0 no sign is accepted, so the cast below cannot change
    // the value.
    const auto bytes = ParseInteger(value, 0, INT64_MAX);
    if (!bytes)
        return Fail(message, "expected a number of bytes, not " + Quoted(value));
    config.memoryLimit = static_cast<uint64_t>(*bytes);
    return true;
}

bool SetTicks(const std::string&, const std::string& value, MachineConfig& config,
              std::string& message) {
    const auto ticks = ParseInteger(value, 0, TicksPerDay - 1);
    if (!ticks)
        return Fail(message, "expected a tick count from 0 to 1573039, not " + Quoted(value));
    // Once set, even to 0, this keeps ReadProcessConfig from using the time of day.
    config.startTicks = static_cast<uint32_t>(*ticks);
    return true;
}

bool SetDiskFull(const std::string&, const std::string& value, MachineConfig& config,
                 std::string& message) {
    const auto bytes = ParseInteger(value, 0, INT64_MAX);
    if (!bytes)
        return Fail(message, "expected a number of bytes, not " + Quoted(value));
    // 0 is a valid value and differs from an unset diskFull, which stays empty.
    config.diskFull = static_cast<uint64_t>(*bytes);
    return true;
}

bool SetDiskSpeed(const std::string&, const std::string& value, MachineConfig& config,
                  std::string& message) {
    const auto speed = ParseInteger(value, 1, INT64_MAX);
    if (!speed)
        return Fail(message, "expected bytes per second above 0, not " + Quoted(value));
    config.diskSpeed = static_cast<uint64_t>(*speed);
    return true;
}

// The window recorder's wave-audio output, checked here and kept for the player.
bool SetWaveOut(const std::string&, const std::string& value, MachineConfig& config,
                std::string& message) {
    // A bad value leaves waveOut empty; ReadConfig then returns no config at all, so that never
    // looks like the default.
    config.waveOut = ParseAudioOut(value, message);
    return config.waveOut.has_value();
}

// The member to fill is a template argument, so each path setting gets its own plain function that
// fits Setter. Only an empty value is refused; the file itself is not looked at here.
template <std::string MachineConfig::*Path>
bool SetPath(const std::string&, const std::string& value, MachineConfig& config,
             std::string& message) {
    if (value.empty())
        return Fail(message, "expected a file name");
    config.*Path = value;
    return true;
}

// A new setting needs a row here, or ReadConfig refuses its name. The underscore that ends
// PCSIM_DISK_ keeps PCSIM_DISKFULL and PCSIM_DISKSPEED out of that family, so the order of the
// rows does not matter.
constexpr Variable Variables[] = {
    {"PCSIM_SPEED", false, SetSpeed},
    {"PCSIM_SPDIF", false, SetSpdif},
    {"PCSIM_KEYS", false, SetKeys},
    {"PCSIM_DRIVE_", true, SetDrive},
    {"PCSIM_DISK_", true, SetDisk},
    {"PCSIM_SB", false, SetSoundBlaster},
    {"PCSIM_LPT", false, SetLpt},
    {"PCSIM_WAVEOUT", false, SetWaveOut},
    {"PCSIM_MEMORY", false, SetMemory},
    {"PCSIM_TICKS", false, SetTicks},
    {"PCSIM_DISKFULL", false, SetDiskFull},
    {"PCSIM_DISKSPEED", false, SetDiskSpeed},
    {"PCSIM_SCREEN", false, SetPath<&MachineConfig::screenPath>},
    {"PCSIM_TRACE", false, SetPath<&MachineConfig::tracePath>},
    {"PCSIM_STATS", false, SetPath<&MachineConfig::statsPath>},
};

const Variable* FindVariable(const std::string& name) {
    for (const Variable& v : Variables) {
        if (v.prefix ? name.starts_with(v.name) : name == v.name)
            return &v;
    }
    return nullptr;
}

// Each key needs its own branch in ApplySoundBlasterOption: a key listed only here would be
// accepted and do nothing.
constexpr OptionKey SoundBlasterOptions[] = {
    {"port=HEX"}, {"irq=N"},       {"dma=N"}, {"hdma=N"},
    {"mpu=HEX"},  {"dsp=VERSION"}, {"ppm=N"}, {"out=OUTPUT"},
};

// The card's jumper and software choices.
bool ApplySoundBlasterOption(const OptionItem& item, SoundBlasterSetting& sb, std::string& error) {
    const std::string& v = item.value;
    // Returns false so that a branch can report and leave in one statement; irq=9 gives "irq=9:
    // expected 5 or 7 ...".
    auto bad = [&](const std::string& expected) {
        error = item.key + "=" + v + ": expected " + expected;
        return false;
    };
    if (item.key == "port") {
        const auto port = ParseHex(v, 0x220, 0x280);
        // The low five bits must be zero, which leaves the multiples of 0x20 in the range: 220,
        // 240, 260 and 280. For 230 the mask gives 0x10, so it is refused.
        if (!port || (*port & 0x1F) != 0)
            return bad("220, 240, 260 or 280 (hex)");
        sb.port = static_cast<uint16_t>(*port);
    } else if (item.key == "irq") {
        // IRQ 10 is the receiver card's, and the card's IRQ 2 is line 9 on an AT, which
        // this machine's BIOS does not pass on to vector 0x0A.
        const auto irq = ParseInteger(v, 0, 15);
        if (!irq || (*irq != 5 && *irq != 7))
            return bad("5 or 7 (2 is line 9 on this PC, 10 is the receiver card's)");
        sb.irq = static_cast<unsigned>(*irq);
    } else if (item.key == "dma") {
        const auto dma = ParseInteger(v, 0, 3);
        if (!dma || *dma == 2)
            return bad("0, 1 or 3 (2 is the floppy's)");
        sb.dma = static_cast<unsigned>(*dma);
    } else if (item.key == "hdma") {
        const auto dma = ParseInteger(v, 5, 7);
        if (!dma)
            return bad("5, 6 or 7");
        sb.hdma = static_cast<unsigned>(*dma);
    } else if (item.key == "mpu") {
        // The range holds a single value, so ParseHex does the whole check.
        const auto port = ParseHex(v, 0x330, 0x330);
        if (!port)
            return bad("330 (hex; 300 is the receiver card's)");
        sb.mpu = static_cast<uint16_t>(*port);
    } else if (item.key == "dsp") {
        // MAJOR.MINOR with two minor digits, as the version command answers them.
        const auto dot = v.find('.');
        // In "4.05" the dot is at 1, the major is "4" and the minor "05", read as 5. "4.5" fails
        // on its length of 3, so it cannot be mistaken for 4.05 or 4.50. Without a dot, find gives
        // npos and both parts stay empty.
        const auto major =
            dot == 1 ? ParseInteger(std::string_view(v).substr(0, 1), 1, 4) : std::nullopt;
        const auto minor = dot == 1 && v.size() == 4
                               ? ParseInteger(std::string_view(v).substr(2), 0, 99)
                               : std::nullopt;
        if (!major || !minor)
            return bad("a DSP version such as 1.05, 2.01, 3.02 or 4.05");
        sb.dspMajor = static_cast<uint8_t>(*major);
        sb.dspMinor = static_cast<uint8_t>(*minor);
    } else if (item.key == "ppm") {
        const auto ppm = ParseInteger(v, -MaxPpm, MaxPpm);
        if (!ppm)
            return bad("a clock offset from -100000 to 100000");
        sb.ppm = static_cast<int>(*ppm);
    } else if (item.key == "out") {
        const auto out = ParseAudioOut(v, error);
        if (!out) {
            // ParseAudioOut has put its own reason in error; the option is set in front of it so
            // that the message shows which part of the list was wrong.
            error = "out=" + v + ": " + error;
            return false;
        }
        sb.out = *out;
    }
    return true;
}

} // namespace

std::optional<SoundBlasterSetting> ParseSoundBlasterSetting(std::string_view text,
                                                            std::string& error) {
    error.clear();
    const auto list = ParseOptionList(text, SoundBlasterOptions, false, "option", error);
    if (!list)
        return std::nullopt;
    SoundBlasterSetting sb;
    // Set before the options are applied, so that an out= option replaces it.
    sb.out = {AudioOutSetting::Kind::Alsa, "default"};
    if (list->head == "none") {
        // The options were already matched against the table, so "none,irq=5" gets this message
        // while an unknown key after none is reported as unknown.
        if (!list->items.empty()) {
            error = "none takes no options";
            return std::nullopt;
        }
        sb.present = false;
        return sb;
    }
    if (list->head != "sb16") {
        error = "expected none or sb16[,OPTION...], not " + Quoted(list->head);
        return std::nullopt;
    }
    // Each option is checked on its own and the first bad one ends the parse; options left out
    // keep the defaults of SoundBlasterSetting.
    for (const OptionItem& item : list->items)
        if (!ApplySoundBlasterOption(item, sb, error))
            return std::nullopt;
    return sb;
}

std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error) {
    MachineConfig config;
    config.drives.clear(); // C is the current folder unless a variable names its folder
    config.soundBlaster.out = {AudioOutSetting::Kind::Alsa, "default"};
    for (const std::string& entry : environment) {
        if (!entry.starts_with("PCSIM_"))
            continue;
        // The first '=' ends the name, so a value may contain more of them, as in
        // PCSIM_SB=sb16,irq=7.
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        std::string message;
        const Variable* variable = FindVariable(name);
        // An unknown PCSIM_ name is an error and not skipped, so a misspelt setting cannot go
        // unnoticed. Both kinds of failure reach the code below the if, while a setter that
        // succeeds moves on to the next entry.
        if (!variable)
            message = "no such setting";
        else if (variable->set(name, entry.substr(eq + 1), config, message))
            continue;
        // One line, whatever the value held.
        error = {ControlsEscaped(name), ControlsEscaped(message)};
        return std::nullopt;
    }
    // emplace does nothing if the key exists, so a folder from PCSIM_DRIVE_C stays.
    config.drives.emplace('C', ".");
    return config;
}

std::optional<MachineConfig> ReadProcessConfig(ConfigError& error) {
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    auto config = ReadConfig(environment, error);
    // Tests whether the optional is set, not its value: PCSIM_TICKS=0 starts the count at 0.
    if (config && !config->startTicks) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        // Uses local time, as a PC's clock shows it: 01:00:00 is 3600 seconds and gives 65543
        // ticks.
        config->startTicks =
            TicksForTimeOfDay(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
    }
    return config;
}

} // namespace pcsim
