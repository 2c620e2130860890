// Random BLASTER texts through ParseBlaster: every field must be either NotGiven or what a
// reference reading of the text gives, and nothing may read outside the text (run it in the
// sanitizer build). Runs for SECONDS (default 10), or a fixed number of texts with
// --runs N; the seed is printed and can be given as the last argument.
#include "soundblaster/blaster_settings.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// A second, independent reading of one letter's number: the first case-insensitive hit,
// blanks, then up to the end of the hex digits, keeping the low 16 bits.
int16_t Reference(const std::string& text, char letter) {
    size_t p = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == letter || text[i] == letter + ('a' - 'A')) {
            p = i;
            break;
        }
    if (p == std::string::npos)
        return NotGiven;
    size_t i = p + 1;
    while (i < text.size() && text[i] == ' ')
        ++i;
    unsigned value = 0;
    bool any = false;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        char c = text[i];
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = (value * 16 + static_cast<unsigned>(d)) & 0xFFFF;
        any = true;
    }
    return any ? static_cast<int16_t>(value) : NotGiven;
}

[[noreturn]] void Fail(const char* field, const std::string& text, int got, int want) {
    std::fprintf(stderr, "blaster_fuzz: %s is %d, expected %d, for \"%s\"\n", field, got, want,
                 text.c_str());
    std::abort();
}

void Check(const std::string& input) {
    // An exactly sized copy, so the address sanitizer sees any read past the text.
    std::unique_ptr<char[]> copy(new char[input.size() ? input.size() : 1]);
    std::memcpy(copy.get(), input.data(), input.size());
    std::string_view text(copy.get(), input.size());
    BlasterSettings s;
    s.CardName = "x";
    int16_t result = ParseBlaster(s, text);
    if (input.empty()) {
        if (result != NotGiven || s.BasePort != NotGiven || s.CardName != "x")
            Fail("empty text result", input, result, NotGiven);
        return;
    }
    if (result != 0)
        Fail("result", input, result, 0);
    std::string cut = input.substr(0, MaxTextLength);
    int16_t base = Reference(cut, 'A');
    int16_t mixer = Reference(cut, 'M');
    if (mixer == NotGiven)
        mixer = base;
    const struct {
        const char* name;
        int16_t got, want;
    } fields[] = {
        {"BasePort", s.BasePort, base},
        {"MixerPort", s.MixerPort, mixer},
        {"MidiPort", s.MidiPort, Reference(cut, 'P')},
        {"Irq", s.Irq, Reference(cut, 'I')},
        {"Dma8", s.Dma8, Reference(cut, 'D')},
        {"Dma16", s.Dma16, Reference(cut, 'H')},
    };
    for (const auto& f : fields)
        if (f.got != f.want)
            Fail(f.name, input, f.got, f.want);
    if (s.DspVersion != 0xFFFF || s.CardName != "x")
        Fail("DspVersion or CardName", input, s.DspVersion, 0xFFFF);
}

// Texts near the real ones: letters, digits, blanks, '=' and tabs, any byte now and then.
std::string RandomText(std::mt19937_64& rng) {
    static const char alphabet[] = "AIDHPMTaidhpmt0123456789abcdefABCDEFgG  =\t,";
    size_t length = rng() % 300;
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (rng() % 16 == 0)
            text += static_cast<char>(rng() & 0xFF);
        else
            text += alphabet[rng() % (sizeof alphabet - 1)];
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    long runs = -1;
    double seconds = 10;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--runs") == 0) {
        runs = std::atol(argv[arg + 1]);
        arg += 2;
    } else if (arg < argc) {
        seconds = std::atof(argv[arg++]);
    }
    uint64_t seed = arg < argc ? std::strtoull(argv[arg], nullptr, 10)
                               : static_cast<uint64_t>(std::random_device{}());
    std::printf("blaster_fuzz: seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; ++done) {
        if (runs >= 0 ? done >= runs
                      : (done % 1024 == 0 &&
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                 .count() >= seconds))
            break;
        Check(RandomText(rng));
    }
    std::printf("blaster_fuzz: %ld texts, all fields as read\n", done);
    return 0;
}
