#include "platform/config.h"

#include "platform/host/audio_out.h"
#include "platform/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pcsim {

bool ParseUnsigned(const std::string& text, uint64_t& value) {
    const auto number = ParseInteger(text, 0, INT64_MAX);
    if (number)
        value = static_cast<uint64_t>(*number);
    return number.has_value();
}

namespace {

struct KeyName {
    const char* name;
    char key;
};
constexpr KeyName KeyNames[] = {{"space", ' '}, {"enter", '\r'}, {"esc", 27}, {"ctrl-c", 3}};

} // namespace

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
            error = "expected TIME:KEY at \"" + text.substr(pos) + "\"";
            return false;
        }
        std::string time = text.substr(pos, colon - pos);
        const auto seconds = ParseSeconds(time);
        if (!seconds) {
            error = "bad time \"" + time + "\" (virtual seconds from 0 to 1000000, e.g. 2.5)";
            return false;
        }
        pos = colon + 1;
        bool named = false;
        for (const KeyName& k : KeyNames) {
            std::string n = k.name;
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
                error = "missing key after \"" + time + ":\"";
                return false;
            }
            keys.push_back({*seconds, text[pos]});
            ++pos;
        }
        if (pos < text.size()) {
            if (text[pos] != ',') {
                error = "expected ',' or the end after a key, at \"" + text.substr(pos) +
                        "\" (a key is one character or space, enter, esc, ctrl-c)";
                return false;
            }
            ++pos;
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
    uint32_t t = static_cast<uint32_t>(ticks);
    return t % 0x1800B0;
}

namespace {

constexpr uint32_t TicksPerDay = 0x1800B0;

constexpr OptionKey DiskKeys[] = {{"cdrom"}, {"bad=FIRST-LAST"}};

// One range of bad=: "N" or "N-M", sector numbers of 32 bits.
bool ParseSectorRange(std::string_view text, SectorRange& range, std::string& error) {
    const size_t dash = text.find('-');
    const auto first = ParseInteger(text.substr(0, dash), 0, UINT32_MAX);
    const auto last =
        dash == text.npos ? first : ParseInteger(text.substr(dash + 1), 0, UINT32_MAX);
    if (!first || !last) {
        error = "bad sector range \"" + std::string(text) +
                "\" (expected FIRST-LAST or one sector, numbers from 0 to 4294967295, ranges "
                "joined by +)";
        return false;
    }
    if (*last < *first) {
        error = "bad sector range \"" + std::string(text) + "\" ends before it starts";
        return false;
    }
    range = {static_cast<uint32_t>(*first), static_cast<uint32_t>(*last)};
    return true;
}

} // namespace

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
        error = "\"" + disk.path + "\": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "\"" + disk.path + "\" is a folder, not a disk image";
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = "\"" + disk.path + "\" is neither an image file nor a block device";
        return false;
    }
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

struct Variable {
    const char* name;
    bool prefix; // a family of names such as PCSIM_DRIVE_<L>
    Setter set;
};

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
        return Fail(message, "expected realtime or fast, not \"" + value + "\"");
    return true;
}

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
    std::stable_sort(
        config.keys.begin(), config.keys.end(),
        [](const ScriptedKey& a, const ScriptedKey& b) { return a.seconds < b.seconds; });
    config.keysScripted = true;
    return true;
}

// The drive letter of a PCSIM_DRIVE_<L> or PCSIM_DISK_<L> name, or 0.
char DriveLetter(const std::string& name, const char* prefix) {
    const std::string letter = name.substr(std::char_traits<char>::length(prefix));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

bool SetDrive(const std::string& name, const std::string& value, MachineConfig& config,
              std::string& message) {
    const char letter = DriveLetter(name, "PCSIM_DRIVE_");
    if (!letter)
        return Fail(message, "a drive is one letter, as in PCSIM_DRIVE_G");
    struct stat st {};
    if (value.empty() || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(message, "\"" + value + "\" is not a folder");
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
    disk.variable = name;
    config.disks[letter] = disk;
    return true;
}

// Variables of the devices that later programs bring: kept as given, checked there.
bool SetExtra(const std::string& name, const std::string& value, MachineConfig& config,
              std::string&) {
    config.extra[name] = value;
    return true;
}

bool SetMemory(const std::string&, const std::string& value, MachineConfig& config,
               std::string& message) {
    const auto bytes = ParseInteger(value, 0, INT64_MAX);
    if (!bytes)
        return Fail(message, "expected a number of bytes, not \"" + value + "\"");
    config.memoryLimit = static_cast<uint64_t>(*bytes);
    return true;
}

bool SetTicks(const std::string&, const std::string& value, MachineConfig& config,
              std::string& message) {
    const auto ticks = ParseInteger(value, 0, TicksPerDay - 1);
    if (!ticks)
        return Fail(message, "expected a tick count from 0 to 1573039, not \"" + value + "\"");
    config.startTicks = static_cast<uint32_t>(*ticks);
    return true;
}

bool SetDiskFull(const std::string&, const std::string& value, MachineConfig& config,
                 std::string& message) {
    const auto bytes = ParseInteger(value, 0, INT64_MAX);
    if (!bytes)
        return Fail(message, "expected a number of bytes, not \"" + value + "\"");
    config.diskFull = static_cast<uint64_t>(*bytes);
    return true;
}

bool SetDiskSpeed(const std::string&, const std::string& value, MachineConfig& config,
                  std::string& message) {
    const auto speed = ParseInteger(value, 1, INT64_MAX);
    if (!speed)
        return Fail(message, "expected bytes per second above 0, not \"" + value + "\"");
    config.diskSpeed = static_cast<uint64_t>(*speed);
    return true;
}

// The window recorder's wave-audio output, checked here and kept for the player.
bool SetWaveOut(const std::string& name, const std::string& value, MachineConfig& config,
                std::string& message) {
    if (!ParseAudioOut(value, message))
        return false;
    config.extra[name] = value;
    return true;
}

template <std::string MachineConfig::*Path>
bool SetPath(const std::string&, const std::string& value, MachineConfig& config,
             std::string& message) {
    if (value.empty())
        return Fail(message, "expected a file name");
    config.*Path = value;
    return true;
}

constexpr Variable Variables[] = {
    {"PCSIM_SPEED", false, SetSpeed},
    {"PCSIM_SPDIF", false, SetSpdif},
    {"PCSIM_KEYS", false, SetKeys},
    {"PCSIM_DRIVE_", true, SetDrive},
    {"PCSIM_DISK_", true, SetDisk},
    {"PCSIM_SB", false, SetExtra},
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

} // namespace

std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error) {
    MachineConfig config;
    for (const std::string& entry : environment) {
        if (!entry.starts_with("PCSIM_"))
            continue;
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        std::string message;
        const Variable* variable = FindVariable(name);
        if (!variable)
            message = "no such setting";
        else if (variable->set(name, entry.substr(eq + 1), config, message))
            continue;
        error = {name, message};
        return std::nullopt;
    }
    return config;
}

} // namespace pcsim
