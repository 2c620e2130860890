/*
 * Turns a source description such as "tone:48000,ppm=50" into an SpdifSetting and opens that
 * setting as a stream of interleaved stereo 16-bit frames. ParseSpdifSetting cuts the text at
 * commas, gives the head to ParseSource and the rest to ApplyModifier, and returns no setting if a
 * part fails. OpenSignalSource then checks the rate and builds the source; for a wav file it
 * writes the header's rate back into the setting. Tone and silence fill a request completely,
 * while a file source may return fewer frames and then stays ended. Failures reach the caller as
 * text in its error string.
 */
#include "platform/host/signal_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sys/stat.h>
#include <vector>

namespace pcsim {

namespace {

// Bounds in Hz for a rate from the text, from a setting or from a wav header. The error messages
// spell the numbers out, so both must change together.
constexpr int MinRate = 1000;
constexpr int MaxRate = 200000;
constexpr int MaxPpm = 100000;
constexpr double MaxStopSeconds = 1e6;
constexpr size_t BytesPerFrame = 4;

// ---------------------------------------------------------------- parsing

bool AllDigits(std::string_view text) {
    // An empty text has to fail here: the parsers below rely on it to refuse a bare sign, "5." and
    // ".5".
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number in [low, high], with an optional sign when `low` is negative.
std::optional<int> ParseWhole(std::string_view text, int low, int high) {
    std::string_view digits = text;
    if (low < 0 && !digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    // Nine digits reach 999999999 at most, which fits an int. Leading zeros count too, so
    // "0000001000" is refused. Past this check the text is not empty, which makes text[0] below
    // valid.
    if (!AllDigits(digits) || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    // from_chars takes a minus but not a plus, so the plus is stepped over: "+50" is read from the
    // '5', "-50" from the '-'.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    if (std::from_chars(first, text.data() + text.size(), value).ec != std::errc())
        return std::nullopt;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

bool ParseRate(std::string_view text, int& rate, std::string& error) {
    const auto value = ParseWhole(text, MinRate, MaxRate);
    if (!value) {
        error = "rate '" + std::string(text) + "' is not a whole number in 1000..200000";
        return false;
    }
    rate = *value;
    return true;
}

// Plain decimal seconds: digits with an optional fraction.
std::optional<double> ParseSeconds(std::string_view text) {
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == text.npos ? std::string_view{} : text.substr(dot + 1);
    // The digit checks are needed because from_chars would also take "inf", "nan", "1e3" or a
    // minus sign for a double.
    if (!AllDigits(whole) || (dot != text.npos && !AllDigits(fraction)))
        return std::nullopt;
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        return std::nullopt;
    if (value > MaxStopSeconds)
        return std::nullopt;
    return value;
}

// Tells where an ALSA device name with commas ends. It looks at the prefix alone, so "ppm=abc"
// counts as a modifier and its bad value is reported by ApplyModifier.
bool IsModifier(std::string_view item) {
    return item.starts_with("ppm=") || item.starts_with("first=") || item.starts_with("stop=") ||
           item == "loop";
}

// Applies one item to the setting. `seen` holds one bit per key; it must start at zero and be
// passed on from call to call, or a repeated key goes unnoticed.
bool ApplyModifier(std::string_view item, SpdifSetting& setting, unsigned& seen,
                   std::string& error) {
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == item.npos ? std::string_view{} : item.substr(eq + 1);
    static constexpr std::array<std::string_view, 4> Keys = {"ppm", "first", "stop", "loop"};
    const auto found = std::find(Keys.begin(), Keys.end(), key);
    // The second test ties the key to the '=': loop must come without one, the other keys with
    // one. "loop=1" gives true != false and "ppm" gives false != true, so both are refused.
    if (found == Keys.end() || (key == "loop") != (eq == item.npos)) {
        error = "unknown modifier '" + std::string(item) +
                "' (expected ppm=N, first=right, stop=SECONDS or loop)";
        return false;
    }
    // The bits follow the order of Keys: ppm 1, first 2, stop 4, loop 8. After "ppm=5,loop" `seen`
    // is 9.
    const unsigned bit = 1u << (found - Keys.begin());
    if (seen & bit) {
        error = "modifier '" + std::string(key) + "' given twice";
        return false;
    }
    seen |= bit;
    if (key == "ppm") {
        const auto ppm = ParseWhole(value, -MaxPpm, MaxPpm);
        if (!ppm) {
            error = "ppm '" + std::string(value) + "' is not a whole number in -100000..100000";
            return false;
        }
        setting.ppm = *ppm;
    } else if (key == "first") {
        if (value != "right" && value != "left") {
            error = "first '" + std::string(value) + "' is not left or right";
            return false;
        }
        setting.firstRight = value == "right";
    } else if (key == "stop") {
        const auto seconds = ParseSeconds(value);
        if (!seconds) {
            error = "stop '" + std::string(value) + "' is not a number of seconds in 0..1000000";
            return false;
        }
        setting.stopSeconds = *seconds;
    } else {
        setting.loop = true;
    }
    return true;
}

// Splits "PATH[:RATE]": the rate is the last ':'-suffix when it is all digits.
bool SplitPathAndRate(std::string_view rest, const char* what, SpdifSetting& setting,
                      std::string& error) {
    std::string_view path = rest;
    const size_t colon = rest.rfind(':');
    // A suffix that is not all digits stays in the path: "hw:1,0" is kept whole. An all-digit
    // suffix is taken as a rate even when it is out of range, and is then an error rather than
    // part of the name.
    if (colon != rest.npos && AllDigits(rest.substr(colon + 1))) {
        if (!ParseRate(rest.substr(colon + 1), setting.rate, error))
            return false;
        path = rest.substr(0, colon);
    }
    if (path.empty()) {
        error = std::string(what);
        return false;
    }
    setting.path = std::string(path);
    return true;
}

// Fills kind, path and rate from the text before the modifiers. The first colon ends the kind;
// later ones belong to the argument. On failure the setting may be half filled, and
// ParseSpdifSetting drops it.
bool ParseSource(std::string_view head, SpdifSetting& setting, std::string& error) {
    const size_t colon = head.find(':');
    const std::string_view kind = head.substr(0, colon);
    const bool hasArgument = colon != head.npos;
    const std::string_view argument = hasArgument ? head.substr(colon + 1) : std::string_view{};
    using Kind = SpdifSetting::Kind;
    if (kind == "tone" || kind == "silence") {
        setting.kind = kind == "tone" ? Kind::Tone : Kind::Silence;
        // Without an argument the rate already in the setting stays. "tone:" does have an
        // argument, an empty one, which ParseRate refuses.
        return !hasArgument || ParseRate(argument, setting.rate, error);
    }
    if (kind == "none") {
        setting.kind = Kind::None;
        if (hasArgument)
            error = "none takes no argument";
        return !hasArgument;
    }
    if (kind == "wav") {
        setting.kind = Kind::Wav;
        // The whole argument is the path, even if it ends in a colon and digits, since the rate
        // comes from the file's header.
        setting.path = std::string(argument);
        if (setting.path.empty())
            error = "wav source needs a file path";
        return !setting.path.empty();
    }
    if (kind == "raw") {
        setting.kind = Kind::Raw;
        return SplitPathAndRate(argument, "raw source needs a file path", setting, error);
    }
    if (kind == "alsa") {
        setting.kind = Kind::Alsa;
        return SplitPathAndRate(argument, "alsa source needs a device name", setting, error);
    }
    error = "unknown source '" + std::string(kind) +
            "' (expected tone, wav, raw, silence, none or alsa)";
    return false;
}

// ---------------------------------------------------------------- sources

class SilenceSource : public SignalSource {
  public:
    explicit SilenceSource(int rate) : rate_(rate) {}
    int rate() const override { return rate_; }
    // `frames` counts stereo frames, so the buffer must hold 2 * frames words. The same holds for
    // read in the other sources.
    size_t read(int16_t* out, size_t frames) override {
        std::fill_n(out, 2 * frames, int16_t{0});
        return frames;
    }

  private:
    int rate_;
};

// Left: a sine of rate/100 Hz (441 Hz at 44100); right: rate*3/200 Hz, another level and
// phase, so that swapped channels or a frame shifted by one word show.
class ToneSource : public SignalSource {
  public:
    // The table holds whole cycles of both waves, so its end runs into its start without a step.
    // At 48000 frames a second, 10 cycles in 1000 frames give 480 Hz and 15 give 720 Hz.
    static constexpr size_t TableFrames = 1000;
    static constexpr int LeftCycles = 10;
    static constexpr int RightCycles = 15;
    static constexpr double LeftLevel = 8192;
    static constexpr double RightLevel = 6144;

    explicit ToneSource(int rate) : rate_(rate), table_(2 * TableFrames) {
        const double step = 2 * std::numbers::pi / TableFrames;
        for (size_t i = 0; i < TableFrames; ++i) {
            const double x = step * static_cast<double>(i);
            // The left wave peaks at frame 25, a quarter of its 100-frame cycle, with 8192. The
            // right one starts at 6144 * sin(60 degrees), rounded to 5321.
            table_[2 * i] = static_cast<int16_t>(std::lround(LeftLevel * std::sin(LeftCycles * x)));
            table_[2 * i + 1] = static_cast<int16_t>(
                std::lround(RightLevel * std::sin(RightCycles * x + std::numbers::pi / 3)));
        }
    }
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        while (given < frames) {
            // A copy stops at the table's end and goes on from its start. With position_ at 900
            // and 300 frames asked for, the passes copy 100 and 200 frames and leave position_ at
            // 200.
            const size_t n = std::min(frames - given, TableFrames - position_);
            std::copy_n(table_.data() + 2 * position_, 2 * n, out + 2 * given);
            given += n;
            position_ = (position_ + n) % TableFrames;
        }
        return frames;
    }

  private:
    int rate_;
    std::vector<int16_t> table_;
    // The next table frame, below TableFrames between calls; it is kept so that the waves go on
    // smoothly from one read to the next.
    size_t position_ = 0;
};

// unique_ptr runs its deleter for a non-null pointer only, so fclose does not get null.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Frames of 16-bit little-endian words from a region of a file, read as they are asked for.
class FileSource : public SignalSource {
  public:
    // The file must already stand at byte `start`, because the first read does not seek. Bytes
    // after the last whole frame are left out: 10 bytes make 2 frames.
    FileSource(FileHandle file, int rate, uint64_t start, uint64_t bytes, bool loop)
        : file_(std::move(file)), rate_(rate), start_(start), frames_(bytes / BytesPerFrame),
          loop_(loop) {}
    int rate() const override { return rate_; }
    size_t read(int16_t* out, size_t frames) override {
        size_t given = 0;
        // One pass reads no further than the end of the region. A looped region of 3 frames asked
        // for 8 gives 3, 3 and 2.
        while (given < frames && !ended_) {
            if (position_ == frames_ && !rewind())
                break;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(frames - given, frames_ - position_));
            // With items of one frame, fread counts whole frames, so `got` fits both counters and
            // a torn last frame is not delivered.
            const size_t got = std::fread(out + 2 * given, BytesPerFrame, n, file_.get());
            given += got;
            position_ += got;
            if (got < n)
                ended_ = true; // the file shrank or failed: the stream ends here
        }
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < 2 * given; ++i)
                out[i] = static_cast<int16_t>(static_cast<uint16_t>(out[i]) >> 8 |
                                              static_cast<uint16_t>(out[i]) << 8);
        }
        return given;
    }

  private:
    // Runs when the region is used up. Going back needs loop, a working seek and at least one
    // frame: an empty looped region would otherwise keep read cycling without progress.
    bool rewind() {
        if (!loop_ || frames_ == 0 || fseeko(file_.get(), static_cast<off_t>(start_), SEEK_SET))
            ended_ = true;
        else
            position_ = 0;
        return !ended_;
    }

    FileHandle file_;
    int rate_;
    // A byte offset in the file, whereas frames_ and position_ count frames from there.
    uint64_t start_;
    uint64_t frames_;
    bool loop_;
    uint64_t position_ = 0;
    // Never cleared once set, so later reads return 0 frames.
    bool ended_ = false;
};

// Opens a regular file for reading and tells its size.
FileHandle OpenFile(const std::string& path, const std::string& what, uint64_t& size,
                    std::string& error) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    // The null test has to come first: fileno needs an open file, and errno must still be the one
    // from fopen.
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        error = what + " " + path + ": cannot open (" + std::strerror(errno) + ")";
        return nullptr;
    }
    // The chunk walk, the looping and the frame count need a file that can seek and has a true
    // size.
    if (!S_ISREG(info.st_mode)) {
        error = what + " " + path + ": not a regular file";
        return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
    return file;
}

// Works on single bytes, so the host's byte order does not matter: the bytes 44 AC give 0xAC44,
// which is 44100.
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
    // The cast comes before the shift because a high word of 0x8000 or more would not fit a signed
    // int once shifted.
    return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

constexpr uint16_t FormatPcm = 0x0001;
constexpr uint16_t FormatExtensible = 0xFFFE;
// The fixed tail of the KSDATAFORMAT_SUBTYPE GUIDs, after the two-byte format tag.
constexpr std::array<unsigned char, 14> SubtypeTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

// Reads a fmt chunk body of `size` bytes; an extensible format reports its subformat's tag.
bool ReadFormat(std::FILE* file, uint32_t size, WavFormat& format) {
    std::array<unsigned char, 40> body{};
    // 16 bytes hold the plain fields and 40 the extensible ones. The rest of a longer chunk is
    // left unread, as OpenWav finds the next chunk by its offset.
    const size_t want = std::min<size_t>(size, body.size());
    if (size < 16 || std::fread(body.data(), 1, want, file) != want)
        return false;
    format.tag = Le16(&body[0]);
    format.channels = Le16(&body[2]);
    format.rate = Le32(&body[4]);
    format.blockAlign = Le16(&body[12]);
    format.bits = Le16(&body[14]);
    if (format.tag == FormatExtensible) {
        // An extensible body needs all 40 bytes and an extra-size word of at least 22. Its tag is
        // at byte 24 and the fixed tail at 26; with another tail the tag stays 0xFFFE, which
        // OpenWav refuses.
        const bool complete = want >= 40 && Le16(&body[16]) >= 22;
        const bool standard =
            complete && std::equal(SubtypeTail.begin(), SubtypeTail.end(), body.begin() + 26);
        format.tag = standard ? Le16(&body[24]) : FormatExtensible;
    }
    return true;
}

std::string DescribeFormat(const WavFormat& format) {
    std::string text = "(";
    if (format.tag != FormatPcm) {
        // The longest text, "format 0xFFFF, ", has 15 characters and fills the buffer together
        // with its terminator.
        char tag[16];
        std::snprintf(tag, sizeof tag, "format 0x%04X, ", static_cast<unsigned>(format.tag));
        text += tag;
    }
    text += std::to_string(format.channels) + (format.channels == 1 ? " channel, " : " channels, ");
    text += std::to_string(format.bits) + " bits)";
    return text;
}

// Walks the RIFF chunks for fmt and data, skipping any others; plays the data chunk.
std::unique_ptr<SignalSource> OpenWav(SpdifSetting& setting, std::string& error) {
    const std::string what = "wav source " + setting.path;
    uint64_t fileSize = 0;
    FileHandle file = OpenFile(setting.path, "wav source", fileSize, error);
    if (!file)
        return nullptr;
    std::array<unsigned char, 12> riff{};
    if (std::fread(riff.data(), 1, riff.size(), file.get()) != riff.size() ||
        std::memcmp(&riff[0], "RIFF", 4) != 0 || std::memcmp(&riff[8], "WAVE", 4) != 0) {
        error = what + ": not a RIFF/WAVE file";
        return nullptr;
    }
    std::optional<WavFormat> format;
    std::optional<uint64_t> dataStart;
    uint64_t dataBytes = 0;
    uint64_t offset = riff.size();
    // Ends once both chunks are found, in either order, or when no whole chunk header fits any
    // more. With a 16-byte fmt chunk at 12, its body is at 20, the next header at 36 and that
    // chunk's body at 44.
    while (!(format && dataStart) && offset + 8 <= fileSize) {
        std::array<unsigned char, 8> header{};
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(header.data(), 1, header.size(), file.get()) != header.size())
            break;
        const uint32_t size = Le32(&header[4]);
        const uint64_t body = offset + header.size();
        if (std::memcmp(&header[0], "fmt ", 4) == 0 && !format) {
            format.emplace();
            if (!ReadFormat(file.get(), size, *format)) {
                error = what + ": bad fmt chunk";
                return nullptr;
            }
        } else if (std::memcmp(&header[0], "data", 4) == 0 && !dataStart) {
            dataStart = body;
            // The loop condition keeps `body` within fileSize, so the subtraction cannot wrap. A
            // chunk that claims 1000 bytes with 600 left plays 600.
            dataBytes = std::min<uint64_t>(size, fileSize - body); // play what is there
        }
        // The sum is 64 bits wide, so a huge chunk size cannot wrap and send the walk backwards. A
        // size of 5 moves on by 6.
        offset = body + size + (size & 1); // chunks are padded to an even length
    }
    if (!format) {
        error = what + ": no fmt chunk";
        return nullptr;
    }
    if (format->tag != FormatPcm || format->channels != 2 || format->bits != 16 ||
        format->blockAlign != BytesPerFrame) {
        error = what + ": not 16-bit stereo PCM " + DescribeFormat(*format);
        return nullptr;
    }
    // Compared before the cast to int below, so a rate above the int range is refused here.
    if (format->rate < MinRate || format->rate > MaxRate) {
        error = what + ": sample rate " + std::to_string(format->rate) + " is outside 1000..200000";
        return nullptr;
    }
    if (!dataStart) {
        error = what + ": no data chunk";
        return nullptr;
    }
    // The walk may have stopped at another chunk, and FileSource starts reading wherever the file
    // stands.
    if (fseeko(file.get(), static_cast<off_t>(*dataStart), SEEK_SET) != 0) {
        error = what + ": cannot seek to the data chunk";
        return nullptr;
    }
    setting.rate = static_cast<int>(format->rate);
    return std::make_unique<FileSource>(std::move(file), setting.rate, *dataStart, dataBytes,
                                        setting.loop);
}

// There is no header: frames start at byte 0, where a newly opened file stands, and the rate is
// the one OpenSignalSource has checked.
std::unique_ptr<SignalSource> OpenRaw(const SpdifSetting& setting, std::string& error) {
    uint64_t size = 0;
    FileHandle file = OpenFile(setting.path, "raw source", size, error);
    if (!file)
        return nullptr;
    return std::make_unique<FileSource>(std::move(file), setting.rate, 0, size, setting.loop);
}

} // namespace

std::optional<SpdifSetting> ParseSpdifSetting(std::string_view text, std::string& error) {
    error.clear();
    std::vector<std::string_view> items;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // For the last item `comma` is npos and the count is too large, but substr cuts it at the
        // end of the text. Empty items are kept, so "tone," fails on its empty modifier.
        items.push_back(text.substr(start, comma - start));
        if (comma == text.npos)
            break;
        start = comma + 1;
    }
    // An ALSA device name may hold commas ("hw:1,0"): it runs up to the first modifier.
    std::string head(items[0]);
    // The first item not yet used. "alsa:hw:1,0,ppm=5" splits into "alsa:hw:1", "0" and "ppm=5";
    // the head becomes "alsa:hw:1,0" and `next` 2. For the other kinds the first comma ends the
    // head.
    size_t next = 1;
    if (head.starts_with("alsa:")) {
        for (; next < items.size() && !IsModifier(items[next]); ++next)
            head += "," + std::string(items[next]);
    }
    if (head.empty()) {
        error = "no source given (expected tone, wav, raw, silence, none or alsa)";
        return std::nullopt;
    }
    SpdifSetting setting;
    if (!ParseSource(head, setting, error))
        return std::nullopt;
    unsigned seen = 0;
    for (; next < items.size(); ++next) {
        if (!ApplyModifier(items[next], setting, seen, error))
            return std::nullopt;
    }
    using Kind = SpdifSetting::Kind;
    if (setting.loop && setting.kind != Kind::Wav && setting.kind != Kind::Raw) {
        error = "loop applies to wav and raw sources only";
        return std::nullopt;
    }
    return setting;
}

// A null result is a failure only if `error` is not empty, since Kind::None also gives null.
std::unique_ptr<SignalSource> OpenSignalSource(SpdifSetting& setting, std::string& error) {
    error.clear();
    using Kind = SpdifSetting::Kind;
    // A wav file's rate is not known until its header is read, and None has no stream to need one.
    if (setting.kind != Kind::Wav && setting.kind != Kind::None &&
        (setting.rate < MinRate || setting.rate > MaxRate)) {
        error = "rate " + std::to_string(setting.rate) + " is outside 1000..200000";
        return nullptr;
    }
    switch (setting.kind) {
    case Kind::Tone:
        return std::make_unique<ToneSource>(setting.rate);
    case Kind::Silence:
        return std::make_unique<SilenceSource>(setting.rate);
    case Kind::None:
        return nullptr; // no stream, and no error
    case Kind::Wav:
        return OpenWav(setting, error);
    case Kind::Raw:
        return OpenRaw(setting, error);
    case Kind::Alsa:
#ifdef PCSIM_WITH_ALSA
        return OpenAlsaSource(setting.path, setting.rate, error);
#else
        error = "alsa source: built without ALSA";
        return nullptr;
#endif
    }
    error = "unknown source kind";
    return nullptr;
}

} // namespace pcsim
