// The hardware setup both ALSA streams share: 16-bit stereo, interleaved, at one rate.
#pragma once

#include <alsa/asoundlib.h>

namespace pcsim {

// Sets `rate` (converted by alsa-lib from the device's own when `resample`), and a buffer and
// period as near the times asked as the device allows; gives back the sizes it took. Returns
// alsa-lib's status.
inline int SetStereo16Params(snd_pcm_t* pcm, int rate, bool resample, unsigned bufferMicroseconds,
                             unsigned periodMicroseconds, snd_pcm_uframes_t& buffer,
                             snd_pcm_uframes_t& period) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int status = snd_pcm_hw_params_any(pcm, hw);
    if (status >= 0)
        status = snd_pcm_hw_params_set_rate_resample(pcm, hw, resample ? 1 : 0);
    if (status >= 0)
        status = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (status >= 0)
        status = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    if (status >= 0)
        status = snd_pcm_hw_params_set_channels(pcm, hw, 2);
    if (status >= 0)
        status = snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(rate), 0);
    if (status >= 0)
        status = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicroseconds, nullptr);
    if (status >= 0)
        status = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicroseconds, nullptr);
    if (status >= 0)
        status = snd_pcm_hw_params(pcm, hw);
    if (status >= 0)
        status = snd_pcm_get_params(pcm, &buffer, &period);
    return status;
}

} // namespace pcsim
