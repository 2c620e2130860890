// The parsers of the PCSIM_* values that no device declares, side by side: each takes a
// value's text and gives its setting record, or fails with a one-line message that does not
// name the variable.
#include "settings.h"

#include "device.h"
#include "options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pcsim {

namespace {

// ---------------------------------------------------------------- PCSIM_SPDIF

// ALSA card and device numbers are small; a rate has at least this many digits.
constexpr size_t AlsaRateDigits = 4;

// ParseOptionList gets these as the known modifiers. A key added here needs its own branch in
// ApplyModifier too, which otherwise accepts it and does nothing.
constexpr OptionKey Modifiers[] = {
    {"rate=N"}, {"ppm=N"}, {"first=right"}, {"stop=SECONDS"}, {"loop"}};

// Empty text is not a number. SplitNameAndRate relies on this: in "raw:a:" nothing follows the
// last ':', so the name stays "a:" and no rate is read.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leaves `rate` as it was on a failure. The message spells the limits out as text, so it has to
// change together with MinSourceRate and MaxSourceRate.
bool ParseRate(std::string_view text, int& rate, std::string& error) {
    const auto value = ParseInteger(text, MinSourceRate, MaxSourceRate);
    if (!value) {
        error = "rate '" + std::string(text) + "' is not a whole number in 1000..200000";
        return false;
    }
    rate = static_cast<int>(*value);
    return true;
}

// Splits "NAME[:RATE]": the rate is what follows the last ':' when that is all digits and at
// least `rateDigits` long; a shorter number stays in the name.
bool SplitNameAndRate(std::string_view rest, size_t rateDigits, const char* what,
                      SpdifSetting& setting, bool& rateGiven, std::string& error) {
    std::string_view name = rest;
    const size_t colon = rest.rfind(':');
    const std::string_view tail = colon == rest.npos ? std::string_view{} : rest.substr(colon + 1);
    // With four digits needed, "hw:1" stays a name, as does "hw:1,0", while "hw:1:48000" splits
    // into "hw:1" and 48000. Once the tail counts as a rate, one out of range is an error and does
    // not fall back to being part of the name.
    if (AllDigits(tail) && tail.size() >= rateDigits) {
        if (!ParseRate(tail, setting.rate, error))
            return false;
        rateGiven = true;
        name = rest.substr(0, colon);
    }
    // Reached with nothing after the kind, and also with a rate but no name, as in "alsa::48000".
    // Without the second ':' the digits have no colon before them and are taken as the name.
    if (name.empty()) {
        error = std::string(what);
        return false;
    }
    setting.path = std::string(name);
    return true;
}

// Reads the source itself, "KIND[:ARGUMENT]". The cut is at the first ':', so the argument may
// hold more of them. `rateGiven` tells ApplyModifier that the argument already held a rate. On a
// failure `setting` may be half filled; ParseSpdifSetting then throws it away.
bool ParseSource(std::string_view head, SpdifSetting& setting, bool& rateGiven,
                 std::string& error) {
    const size_t colon = head.find(':');
    const std::string_view kind = head.substr(0, colon);
    const bool hasArgument = colon != head.npos;
    const std::string_view argument = hasArgument ? head.substr(colon + 1) : std::string_view{};
    using Kind = SpdifSetting::Kind;
    if (kind == "tone" || kind == "silence") {
        setting.kind = kind == "tone" ? Kind::Tone : Kind::Silence;
        // The only argument these kinds take is a rate, so "tone:48000" has one and plain "tone"
        // keeps the default of the setting.
        rateGiven = hasArgument;
        return !hasArgument || ParseRate(argument, setting.rate, error);
    }
    if (kind == "none") {
        setting.kind = Kind::None;
        if (hasArgument)
            error = "none takes no argument";
        return !hasArgument;
    }
    // The whole argument is the path, colons included: "wav:a:48000" names the file "a:48000". No
    // rate is split off, and ApplyModifier refuses rate= for this kind as well.
    if (kind == "wav") {
        setting.kind = Kind::Wav;
        setting.path = std::string(argument);
        if (setting.path.empty())
            error = "wav source needs a file path";
        return !setting.path.empty();
    }
    if (kind == "raw") {
        // A single digit is enough for a rate here, so "raw:a:7" fails on the range of the rate. A
        // file named "a:7" can still be reached by giving a rate after it, "raw:a:7:48000".
        setting.kind = Kind::Raw;
        return SplitNameAndRate(argument, 1, "raw source needs a file path", setting, rateGiven,
                                error);
    }
    if (kind == "alsa") {
        setting.kind = Kind::Alsa;
        return SplitNameAndRate(argument, AlsaRateDigits, "alsa source needs a device name",
                                setting, rateGiven, error);
    }
    if (kind == "pulse") {
        // No name (or a rate alone): the server's default source.
        setting.kind = Kind::Pulse;
        // This has to come before SplitNameAndRate, which would take "48000" without a colon as a
        // source name. Digits alone are a rate whatever their count, so "pulse:44" is an error of
        // range and not a name.
        if (AllDigits(argument)) {
            rateGiven = true;
            return ParseRate(argument, setting.rate, error);
        }
        return !hasArgument || SplitNameAndRate(argument, AlsaRateDigits,
                                                "pulse source needs a source name after ':'",
                                                setting, rateGiven, error);
    }
    error = "unknown source '" + std::string(kind) +
            "' (expected tone, wav, raw, silence, none, alsa or pulse)";
    return false;
}

// Applies one modifier to a setting whose kind ParseSource has already filled in, since rate and
// loop depend on the kind. It only reads `rateGiven`; the caller updates it after each item.
bool ApplyModifier(const OptionItem& item, SpdifSetting& setting, bool& rateGiven,
                   std::string& error) {
    using Kind = SpdifSetting::Kind;
    const std::string& value = item.value;
    if (item.key == "rate") {
        if (setting.kind == Kind::Wav || setting.kind == Kind::None) {
            error = "rate applies to tone, raw, silence, alsa and pulse sources only";
            return false;
        }
        // Set by a rate in the source or by an earlier rate=, so "tone:48000,rate=44100" is
        // refused instead of one value silently winning.
        if (rateGiven) {
            error = "rate given twice";
            return false;
        }
        return ParseRate(value, setting.rate, error);
    }
    // Only the range is checked here. Whether ppm fits a live input depends on the speed setting
    // too, so Session::openSource refuses that combination later.
    if (item.key == "ppm") {
        const auto ppm = ParseInteger(value, -MaxPpm, MaxPpm);
        if (!ppm) {
            error = "ppm '" + value + "' is not a whole number in -100000..100000";
            return false;
        }
        setting.ppm = static_cast<int>(*ppm);
    } else if (item.key == "first") {
        if (value != "right" && value != "left") {
            error = "first '" + value + "' is not left or right";
            return false;
        }
        setting.firstRight = value == "right";
    } else if (item.key == "stop") {
        const auto seconds = ParseSeconds(value);
        if (!seconds) {
            error = "stop '" + value + "' is not a number of seconds in 0..1000000";
            return false;
        }
        setting.stopSeconds = *seconds;
    } else if (item.key == "loop") {
        if (setting.kind != Kind::Wav && setting.kind != Kind::Raw) {
            error = "loop applies to wav and raw sources only";
            return false;
        }
        setting.loop = true;
    }
    return true;
}

// ---------------------------------------------------------------- PCSIM_KEYS

struct KeyName {
    const char* name;
    char key;
};
// ParseKeys tries these before it looks for a single character. The comparison minds upper and
// lower case: "Esc" matches no name and, being three characters long, is refused as unknown.
constexpr KeyName KeyNames[] = {{"space", ' '}, {"enter", '\r'}, {"esc", 27}, {"ctrl-c", 3}};

// ---------------------------------------------------------------- PCSIM_DISK_<L>

constexpr OptionKey DiskKeys[] = {{"cdrom"}, {"bad=FIRST-LAST"}};

// One range of bad=: "N" or "N-M", sector numbers of 32 bits.
bool ParseSectorRange(std::string_view text, SectorRange& range, std::string& error) {
    const size_t dash = text.find('-');
    const auto first = ParseInteger(text.substr(0, dash), 0, UINT32_MAX);
    // Without a dash the one number is both ends, so "5" becomes the range 5 to 5.
    const auto last =
        dash == text.npos ? first : ParseInteger(text.substr(dash + 1), 0, UINT32_MAX);
    if (!first || !last) {
        error = "bad sector range " + Quoted(text) +
                " (expected FIRST-LAST or one sector, numbers from 0 to 4294967295, ranges "
                "joined by +)";
        return false;
    }
    // Equal ends are allowed, and "7-7" means the same as "7".
    if (*last < *first) {
        error = "bad sector range " + Quoted(text) + " ends before it starts";
        return false;
    }
    // The casts lose nothing, since both numbers were parsed with UINT32_MAX as their upper limit.
    range = {static_cast<uint32_t>(*first), static_cast<uint32_t>(*last)};
    return true;
}

} // namespace

// Splits the text into the source and its modifiers, then reads the source first, because its kind
// decides which modifiers are accepted. The caller gets either a complete setting or nullopt with
// a message in `error`, never a partial one.
std::optional<SpdifSetting> ParseSpdifSetting(std::string_view text, std::string& error) {
    error.clear();
    // An ALSA device name may hold commas ("hw:1,0"): it runs up to the first modifier.
    const auto list =
        ParseOptionList(text, Modifiers, text.starts_with("alsa:"), "modifier", error);
    if (!list)
        return std::nullopt;
    if (list->head.empty()) {
        error = "no source given (expected tone, wav, raw, silence, none, alsa or pulse)";
        return std::nullopt;
    }
    SpdifSetting setting;
    bool rateGiven = false;
    if (!ParseSource(list->head, setting, rateGiven, error))
        return std::nullopt;
    for (const OptionItem& item : list->items) {
        if (!ApplyModifier(item, setting, rateGiven, error))
            return std::nullopt;
        // Set only after the item is applied; set before, the first rate= would already be refused
        // as given twice.
        rateGiven = rateGiven || item.key == "rate";
    }
    return setting;
}

// Walks the text with `pos`, one TIME:KEY per turn: "1:a,2.5:enter" gives 'a' at 1 and '\r' at
// 2.5. The entries keep the order of the text, and their times are not compared with each other.
// On a failure `keys` still holds the entries read before the bad one.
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
            // A name counts only when a ',' or the end of the text follows it. Thus "1:e" is the
            // letter, and "1:enterx" is not taken as enter with something left over but ends as an
            // unknown key.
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
            // The length is counted in bytes, so a character that takes several bytes in UTF-8 is
            // refused. In "1:,,2:a" the first ',' is the key and the second one the separator.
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
            // Without this check "1:a," would end the loop and pass as complete.
            if (pos == text.size()) {
                error = "a ',' must be followed by TIME:KEY";
                return false;
            }
        }
    }
    return true;
}

// Parses the value and checks that the path leads to something usable as a disk, without opening
// it; Session::openDisks does that later. On a failure `disk` may already be overwritten, so
// callers must go by the result.
bool ParseDiskSetting(const std::string& text, DiskSetting& disk, std::string& error) {
    // The true lets the path hold commas, as for an ALSA name: the head runs up to the first known
    // modifier. A misspelt modifier therefore ends up in the path, which the search below
    // untangles.
    const auto list = ParseOptionList(text, DiskKeys, true, "modifier", error);
    if (!list)
        return false;
    // Assigning a whole new record also drops any bad ranges `disk` held before.
    disk = DiskSetting{list->head, list->find("cdrom") != nullptr, {}};
    if (disk.path.empty()) {
        error = "expected PATH[,cdrom][,bad=FIRST-LAST...]";
        return false;
    }
    struct stat st {};
    if (stat(disk.path.c_str(), &st) != 0) {
        // Kept at once, because the stat calls of the search overwrite errno and the last message
        // is about the full path.
        const int reason = errno;
        // The longest part before a comma that exists is the path, the rest a modifier.
        for (size_t comma = disk.path.rfind(','); comma != disk.path.npos && comma > 0;
             comma = disk.path.rfind(',', comma - 1)) {
            // With "a.img,cdrm,x" and an existing a.img, the search first tries "a.img,cdrm", then
            // finds "a.img" and reports "cdrm" as the unknown modifier, not a missing file.
            if (stat(disk.path.substr(0, comma).c_str(), &st) == 0) {
                const std::string rest = disk.path.substr(comma + 1);
                error = UnknownItem(rest.substr(0, rest.find(',')), DiskKeys, "modifier");
                return false;
            }
        }
        error = Quoted(disk.path) + ": " + std::strerror(reason);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = Quoted(disk.path) + " is a folder, not a disk image";
        return false;
    }
    // stat follows symbolic links, so a link to an image or to a block device passes.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = Quoted(disk.path) + " is neither an image file nor a block device";
        return false;
    }
    if (const OptionItem* bad = list->find("bad")) {
        std::string_view ranges = bad->value;
        for (size_t start = 0;;) {
            // "5+10-12" gives the ranges 5 to 5 and 10 to 12. The last piece has no '+' after it:
            // substr then stops at the end of the text, and the test below leaves the loop.
            const size_t plus = ranges.find('+', start);
            SectorRange range{};
            if (!ParseSectorRange(ranges.substr(start, plus - start), range, error))
                return false;
            // Ranges are kept in the order given, neither sorted nor merged, so they may overlap.
            disk.bad.push_back(range);
            if (plus == ranges.npos)
                break;
            start = plus + 1;
        }
    }
    return true;
}

} // namespace pcsim
