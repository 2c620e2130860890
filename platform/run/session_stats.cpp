// The run's statistics, PCSIM_STATS: the clocks, the pacing, the stream and the sound.
#include "session.h"

#include "receiver_card.h"
#include "run_outputs.h"
#include "sound_blaster16.h"

#include <sys/resource.h>

namespace pcsim {

// Writes the run's figures as lines of a name and a value into the statistics file opened at
// start. finish() calls it after the sound output is finished and the signal source closed, so the
// counts taken from them cover the whole run. Without a statistics file there is nothing to do and
// that counts as success; a false makes finish() turn exit code 0 into 2.
bool Session::writeStats() {
    if (!stats_)
        return true;
    if (!TruncateOutputUnlessInUse(stats_, files_, "PCSIM_STATS", config_.statsPath))
        return false;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time added together, the microseconds scaled to seconds: 1 s 250000 us of
    // user time and 500000 us of system time give 1.75.
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    double virtualSeconds = machine_->now() / 1e9, wall = machine_->wallSeconds();
    // The values must stay in the order of the names in the format. A wall time of zero gives
    // ratios of 0 instead of a division by zero; 10 virtual seconds in 4 wall seconds print as
    // 2.5.
    std::fprintf(stats_,
                 "virtual_seconds %.6f\nwall_seconds %.6f\ncpu_seconds %.6f\n"
                 "virtual_per_wall %.1f\ncpu_per_wall %.4f\nworst_lead_ms %.3f\n"
                 "worst_lag_ms %.3f\nreceiver_overflow_words %llu\n"
                 "sleeps %llu\nsleeps_per_wall %.1f\nvoluntary_switches %ld\n",
                 virtualSeconds, wall, cpu, wall > 0 ? virtualSeconds / wall : 0.0,
                 wall > 0 ? cpu / wall : 0.0, machine_->worstLead() * 1e3,
                 machine_->worstLag() * 1e3,
                 static_cast<unsigned long long>(card_ ? card_->overflowCount() : 0),
                 static_cast<unsigned long long>(machine_->sleeps()),
                 wall > 0 ? machine_->sleeps() / wall : 0.0, usage.ru_nvcsw);
    // These lines are left out when no word ever arrived, so a reader of the file must not count
    // on them.
    if (card_ && card_->firstWordTime() != Never) // the stream: when it began, its rate, losses
        std::fprintf(stats_,
                     "receiver_first_word_seconds %.6f\nreceiver_frame_rate %.3f\n"
                     "receiver_lost_words %llu\nreceiver_late_ms %.3f\n",
                     static_cast<double>(card_->firstWordTime()) / 1e9, card_->frameRate(),
                     static_cast<unsigned long long>(card_->sourceLostWords()),
                     static_cast<double>(card_->lateTime()) / 1e6);
    if (soundBlaster_) { // what the card's DAC played, and how the host output kept up
        // Taken once, so that the figures printed from it belong to the same moment.
        const AudioOut::Stats st = soundBlaster_->sink().stats();
        std::fprintf(stats_,
                     "sound_frames %llu\nsound_underruns %llu\nsound_dropped_frames %llu\n"
                     "sound_silence_frames %llu\nsound_unplayed_frames %llu\n"
                     "sound_delay_ms %.1f\nsound_delay_min_ms %.1f\nsound_delay_max_ms %.1f\n"
                     "sound_rate_ppm %.1f\nsound_rate_min_ppm %.1f\nsound_rate_max_ppm %.1f\n",
                     static_cast<unsigned long long>(soundBlaster_->sink().framesWritten()),
                     static_cast<unsigned long long>(st.underruns),
                     static_cast<unsigned long long>(st.dropped),
                     static_cast<unsigned long long>(st.silence),
                     static_cast<unsigned long long>(st.unplayed), st.delay * 1e3,
                     st.delayMin * 1e3, st.delayMax * 1e3, st.ratePpm, st.ratePpmMin,
                     st.ratePpmMax);
    }
    return CloseOutput(stats_, "PCSIM_STATS", config_.statsPath);
}

} // namespace pcsim
