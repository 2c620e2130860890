/*
 * Turns PCSIM_* environment entries into a MachineConfig. ReadProcessConfig copies the process
 * environment and hands it to ReadConfig, which looks each name up first in the Variables table
 * and then among the board's lines; the setter found there checks the text and writes its field or
 * record. A setter reports failure by returning false with a message that lacks the variable's
 * name, and ReadConfig adds the name and stops. Defaults go in before the entries are read, so a
 * value given always replaces its default.
 */
#include "config.h"

#include "audio_outputs.h"
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

extern char** environ;

namespace pcsim {

// The timer runs at 1193182 / 65536, about 18.2065 ticks a second, and the fraction is cut off:
// noon, 43200 s, gives 786521. The remainder keeps the count below TicksPerDay even for a leap
// second at midnight, where 86400 s gives 1573042 ticks and wraps to 2.
uint32_t TicksForTimeOfDay(double secondsSinceMidnight) {
    double ticks = secondsSinceMidnight * 1193182.0 / 65536.0;
    uint32_t t = static_cast<uint32_t>(ticks);
    return t % TicksPerDay;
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

// Always returns false, so a setter can set its message and fail in one return statement.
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

bool SetKeys(const std::string&, const std::string& value, MachineConfig& config,
             std::string& message) {
    if (!ParseKeys(value, config.keys, message))
        return false;
    // MachineSettings requires its keys in time order, while the variable may list them in
    // another.
    SortByTime(config.keys);
    // Session::startDos opens the terminal keyboard only while this is false, so scripted keys are
    // not mixed with typed ones.
    config.noTerminalKeys = true;
    return true;
}

// The drive letter of a PCSIM_DRIVE_<L> or PCSIM_DISK_<L> name, or 0.
char DriveLetter(const std::string& name, const char* prefix) {
    // FindVariable has matched the prefix already, so the name is at least that long and substr
    // cannot throw. A bare PCSIM_DRIVE_ leaves an empty string, refused by the size test.
    const std::string letter = name.substr(std::char_traits<char>::length(prefix));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        return 0;
    // Upper case makes PCSIM_DRIVE_g and PCSIM_DRIVE_G the same drive, so the callers' duplicate
    // checks catch the pair.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

bool SetDrive(const std::string& name, const std::string& value, MachineConfig& config,
              std::string& message) {
    const char letter = DriveLetter(name, "PCSIM_DRIVE_");
    if (!letter)
        return Fail(message, "a drive is one letter, as in PCSIM_DRIVE_G");
    // Works for C only because ReadConfig clears the default C entry before any setter runs.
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
    // Set after parsing, so the setting carries the full name of the variable it came from.
    disk.variable = name;
    config.disks[letter] = disk;
    return true;
}

// A value read by its parser into a field of the configuration: the source, the window recorder's
// wave-audio output (checked here and kept for its player).
template <auto Field, auto Parse>
bool SetParsed(const std::string&, const std::string& value, MachineConfig& config,
               std::string& message) {
    auto setting = Parse(value, message);
    // The field is written only on success; on failure it keeps its default and the parser has
    // filled the message.
    if (setting)
        config.*Field = *setting;
    return setting.has_value();
}

template <class T> void Assign(T& field, int64_t value) {
    field = static_cast<T>(value);
}
// Overload resolution prefers this more specialised form for optional fields. The field then holds
// a value even for 0, so PCSIM_DISKFULL=0 stays distinct from an unset variable.
template <class T> void Assign(std::optional<T>& field, int64_t value) {
    field = static_cast<T>(value);
}

// A whole number in [Low, High] into a field of the configuration; a bad one is "expected
// EXPECTED, not VALUE".
template <auto Field, int64_t Low, int64_t High, const char* Expected>
bool SetNumber(const std::string&, const std::string& value, MachineConfig& config,
               std::string& message) {
    // The bounds also protect the cast in Assign: each row's High must fit the field's type, as
    // INT64_MAX fits uint64_t.
    const auto number = ParseInteger(value, Low, High);
    if (!number)
        return Fail(message, std::string("expected ") + Expected + ", not " + Quoted(value));
    Assign(config.*Field, *number);
    return true;
}

// Named arrays, because a string literal cannot be a template argument. TickCount spells out
// TicksPerDay - 1 by hand, so the two must change together.
constexpr char Bytes[] = "a number of bytes";
constexpr char TickCount[] = "a tick count from 0 to 1573039";
constexpr char BytesPerSecond[] = "bytes per second above 0";

template <std::string MachineConfig::*Path>
bool SetPath(const std::string&, const std::string& value, MachineConfig& config,
             std::string& message) {
    // OpenOutputs skips an empty path as an output not asked for, so an empty value is refused
    // here instead of silently producing no file.
    if (value.empty())
        return Fail(message, "expected a file name");
    config.*Path = value;
    return true;
}

// Searched from the top, first match wins. The closing underscore in PCSIM_DISK_ keeps that family
// from taking PCSIM_DISKFULL and PCSIM_DISKSPEED.
constexpr Variable Variables[] = {
    {"PCSIM_SPEED", false, SetSpeed},
    {"PCSIM_SPDIF", false, SetParsed<&MachineConfig::spdif, ParseSpdifSetting>},
    {"PCSIM_KEYS", false, SetKeys},
    {"PCSIM_DRIVE_", true, SetDrive},
    {"PCSIM_DISK_", true, SetDisk},
    {"PCSIM_WAVEOUT", false, SetParsed<&MachineConfig::waveOut, ParseAudioOut>},
    {"PCSIM_MEMORY", false, SetNumber<&MachineConfig::memoryLimit, 0, INT64_MAX, Bytes>},
    {"PCSIM_TICKS", false, SetNumber<&MachineConfig::startTicks, 0, TicksPerDay - 1, TickCount>},
    {"PCSIM_DISKFULL", false, SetNumber<&MachineConfig::diskFull, 0, INT64_MAX, Bytes>},
    {"PCSIM_DISKSPEED", false, SetNumber<&MachineConfig::diskSpeed, 1, INT64_MAX, BytesPerSecond>},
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

// The board's line whose device declares the variable `name`.
const BoardLine* FindDeclared(std::span<const BoardLine> board, const std::string& name) {
    for (const BoardLine& line : board) {
        // A device without settings has an empty variable, which no PCSIM_ name equals; testing
        // read as well means the caller can call through it.
        if (line.read && line.variable == name)
            return &line;
    }
    return nullptr;
}

} // namespace

std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error, std::span<const BoardLine> board) {
    MachineConfig config;
    config.board = board;
    config.drives.clear(); // C is the current folder unless a variable names its folder
    for (const BoardLine& line : board)
        if (line.readDefaults)
            line.readDefaults(config.devices);
    for (const std::string& entry : environment) {
        if (!entry.starts_with("PCSIM_"))
            continue;
        // The first equals sign ends the name, so a value may contain more of them.
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        std::string message;
        const std::string value = entry.substr(eq + 1);
        const Variable* variable = FindVariable(name);
        // The board is asked only when the table has no match, so a table name hides a device's
        // variable of the same name.
        const BoardLine* line = variable ? nullptr : FindDeclared(board, name);
        if (!variable && !line)
            message = "no such setting";
        else if (variable ? variable->set(name, value, config, message)
                          : line->read(value, config.devices, message))
            continue;
        // One line, whatever the value held.
        error = {ControlsEscaped(name), ControlsEscaped(message)};
        return std::nullopt;
    }
    // emplace leaves an existing entry alone, so a folder from PCSIM_DRIVE_C survives and the
    // current folder fills in otherwise.
    config.drives.emplace('C', ".");
    return config;
}

std::optional<MachineConfig> ReadProcessConfig(ConfigError& error) {
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    auto config = ReadConfig(environment, error);
    // Tests whether a count was given, not its value, so PCSIM_TICKS=0 starts at 0. ReadConfig
    // itself never reads the clock, and its result depends only on its arguments.
    if (config && !config->startTicks) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        config->startTicks =
            TicksForTimeOfDay(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec);
    }
    return config;
}

} // namespace pcsim
