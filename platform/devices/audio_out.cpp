// Reading where a device's output goes.
#include "audio_out.h"

namespace pcsim {

// The fixed words must match whole, while a prefix test on shorter text just compares unequal,
// since substr stops at the text's end. The error is written only when nullopt is returned.
std::optional<AudioOutSetting> ParseAudioOut(std::string_view text, std::string& error) {
    AudioOutSetting setting;
    if (text == "null") {
        setting.kind = AudioOutSetting::Kind::Null;
    } else if (text.substr(0, 4) == "wav:") {
        setting.kind = AudioOutSetting::Kind::Wav;
        setting.target = std::string(text.substr(4));
        if (setting.target.empty()) {
            error = "wav: needs a file name";
            return std::nullopt;
        }
    } else if (text == "alsa" || text.substr(0, 5) == "alsa:") {
        setting.kind = AudioOutSetting::Kind::Alsa;
        // Both "alsa" and "alsa:" have at most 5 characters and give "default"; "alsa:hw:0" gives
        // "hw:0".
        setting.target = text.size() > 5 ? std::string(text.substr(5)) : "default";
    } else if (text == "pulse" || text.substr(0, 6) == "pulse:") {
        setting.kind = AudioOutSetting::Kind::Pulse;
        // An empty target stays empty here, which stands for the server's default sink.
        setting.target = text.size() > 6 ? std::string(text.substr(6)) : "";
    } else {
        error = "expected null, wav:PATH, pulse, pulse:SINK, alsa or alsa:DEVICE, not \"" +
                std::string(text) + "\"";
        return std::nullopt;
    }
    return setting;
}

} // namespace pcsim
