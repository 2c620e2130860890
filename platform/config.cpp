#include "platform/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sys/stat.h>

namespace pcsim {

bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

namespace {

bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty())
        return false;
    size_t dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    if (dots > 1 || text == ".")
        return false;
    seconds = std::stod(text);
    return std::isfinite(seconds);
}

struct KeyName {
    const char* name;
    char key;
};
constexpr KeyName KeyNames[] = {{"space", ' '}, {"enter", '\r'}, {"esc", 27}, {"ctrl-c", 3}};

} // namespace

bool ParseKeys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) {
            error = "expected TIME:KEY at \"" + text.substr(pos) + "\"";
            return false;
        }
        double seconds;
        std::string time = text.substr(pos, colon - pos);
        if (!ParseSeconds(time, seconds)) {
            error = "bad time \"" + time + "\" (virtual seconds, e.g. 2.5)";
            return false;
        }
        pos = colon + 1;
        bool named = false;
        for (const KeyName& k : KeyNames) {
            std::string n = k.name;
            if (text.compare(pos, n.size(), n) == 0 &&
                (pos + n.size() == text.size() || text[pos + n.size()] == ',')) {
                keys.push_back({seconds, k.key});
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
            keys.push_back({seconds, text[pos]});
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

std::optional<MachineConfig> ReadConfig(const std::vector<std::string>& environment,
                                        ConfigError& error) {
    MachineConfig config;
    auto fail = [&](const std::string& name, const std::string& message) {
        error = {name, message};
        return std::optional<MachineConfig>{};
    };
    // Names kept for the devices that later programs bring; checked there.
    static const std::set<std::string> deviceVariables = {"PCSIM_SB", "PCSIM_LPT"};

    for (const std::string& entry : environment) {
        if (entry.rfind("PCSIM_", 0) != 0)
            continue;
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        std::string value = entry.substr(eq + 1);
        uint64_t number = 0;

        if (name == "PCSIM_SPEED") {
            if (value == "realtime")
                config.speed = Speed::Realtime;
            else if (value == "fast")
                config.speed = Speed::Fast;
            else
                return fail(name, "expected realtime or fast, not \"" + value + "\"");
        } else if (name == "PCSIM_SPDIF") {
            std::string message;
            auto setting = ParseSpdifSetting(value, message);
            if (!setting)
                return fail(name, message);
            config.spdif = *setting;
        } else if (name == "PCSIM_KEYS") {
            std::string message;
            if (!ParseKeys(value, config.keys, message))
                return fail(name, message);
            config.keysScripted = true;
        } else if (name.rfind("PCSIM_DRIVE_", 0) == 0) {
            std::string letter = name.substr(12);
            if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
                return fail(name, "a drive is one letter, as in PCSIM_DRIVE_G");
            struct stat st {};
            if (value.empty() || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return fail(name, "\"" + value + "\" is not a folder");
            config.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))] =
                value;
        } else if (name.rfind("PCSIM_DISK_", 0) == 0 || deviceVariables.count(name)) {
            config.extra[name] = value;
        } else if (name == "PCSIM_MEMORY") {
            if (!ParseUnsigned(value, number))
                return fail(name, "expected a number of bytes, not \"" + value + "\"");
            config.memoryLimit = number;
        } else if (name == "PCSIM_TICKS") {
            if (!ParseUnsigned(value, number) || number >= 0x1800B0)
                return fail(name, "expected a tick count from 0 to 1573039, not \"" + value + "\"");
            config.startTicks = static_cast<uint32_t>(number);
        } else if (name == "PCSIM_DISKFULL") {
            if (!ParseUnsigned(value, number))
                return fail(name, "expected a number of bytes, not \"" + value + "\"");
            config.diskFull = number;
        } else if (name == "PCSIM_DISKSPEED") {
            if (!ParseUnsigned(value, number) || number == 0)
                return fail(name, "expected bytes per second above 0, not \"" + value + "\"");
            config.diskSpeed = number;
        } else if (name == "PCSIM_SCREEN") {
            if (value.empty())
                return fail(name, "expected a file name");
            config.screenPath = value;
        } else if (name == "PCSIM_STATS") {
            if (value.empty())
                return fail(name, "expected a file name");
            config.statsPath = value;
        } else if (name == "PCSIM_TRACE") {
            if (value.empty())
                return fail(name, "expected a file name");
            config.tracePath = value;
        } else {
            return fail(name, "no such setting");
        }
    }
    std::stable_sort(
        config.keys.begin(), config.keys.end(),
        [](const ScriptedKey& a, const ScriptedKey& b) { return a.seconds < b.seconds; });
    return config;
}

} // namespace pcsim
