// The host's sound output on a device (a card through ALSA, a sound server natively). A
// playback thread of the output's own opens the device and feeds it from a queue the writer
// fills, so the writer (the virtual clock's thread) never waits for the device. Paced, the
// thread resamples (libsamplerate) by the ratio a FillControl sets, so the delay stays steady
// while the two clocks drift apart; unpaced, every frame goes to the device unchanged.
#include "audio_out_device.h"

#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pcsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned UnpacedPeriodMicroseconds = 20000;
constexpr double UnpacedQueueSeconds = 0.5; // write() waits for room beyond it
constexpr double PacedQueueSeconds = 2;     // room for a writer catching up after a stall
constexpr double MarginSeconds = 0.010;     // the queue's share of the delay beyond a period
constexpr double CutSeconds = 0.050;        // a queue this far over its share is cut back at once,
constexpr double OverSeconds = 0.010;       // and so is a delay this far over its target on average
constexpr double SettleSeconds = 1;         // after a start: the delay it settles at is the target
constexpr double WakeSeconds = 0.25;        // after a stall: a server's delay is uneven this long,
constexpr double MendSeconds = 0.5;         // then its mean up to this mends the delay once,
constexpr double MendOverSeconds = 0.001;   // leaving out what is this far over the target,
constexpr double MendUnderSeconds = 0.007;  // or giving silence for this far under it
constexpr double ReportingSeconds = 0.5;    // a server's delay is uneven this long after it starts
constexpr double EndSeconds = 4;            // the most the end waits for the queue to be played,
constexpr double StuckSeconds = 1;          // or for a device that takes none of it this long
constexpr double CloseSeconds = 2;          // then for the device's drain and close

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
Clock::time_point SecondsAfter(Clock::time_point at, double seconds) {
    return at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Resamples stereo frames by a ratio near 1 (frames taken per frame given; the control keeps
// it within half a percent) through libsamplerate's fastest sinc, which moves the ratio
// smoothly within a call: continuous across calls, no steps.
class Resampler {
  public:
    Resampler() = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    ~Resampler() {
        if (state_)
            src_delete(state_);
    }
    // False and a message when the library cannot make its state.
    bool open(std::string& error) {
        int status = 0;
        state_ = src_new(SRC_SINC_FASTEST, 2, &status);
        if (!state_)
            error = src_strerror(status);
        return state_ != nullptr;
    }
    void reset() {
        if (state_)
            src_reset(state_);
        fed_ = false;
    }
    // `frames` taken become about frames / ratio given, at most `room`.
    size_t process(const int16_t* in, size_t frames, int16_t* out, size_t room, double ratio) {
        inFloat_.resize(2 * frames);
        src_short_to_float_array(in, inFloat_.data(), static_cast<int>(2 * frames));
        fed_ = true;
        return run(inFloat_.data(), frames, out, room, ratio, false);
    }
    // The frames still inside the filter, at the end of the sound.
    size_t flush(int16_t* out, size_t room, double ratio) {
        if (!fed_)
            return 0;
        fed_ = false;
        const float none[2] = {0, 0};
        return run(none, 0, out, room, ratio, true);
    }

  private:
    size_t run(const float* in, size_t frames, int16_t* out, size_t room, double ratio, bool end) {
        if (!state_)
            return 0;
        outFloat_.resize(2 * room);
        SRC_DATA d{};
        d.data_in = in;
        d.input_frames = static_cast<long>(frames);
        d.data_out = outFloat_.data();
        d.output_frames = static_cast<long>(room);
        d.src_ratio = 1 / ratio;
        d.end_of_input = end ? 1 : 0;
        if (src_process(state_, &d) != 0)
            return 0;
        src_float_to_short_array(outFloat_.data(), out, static_cast<int>(2 * d.output_frames_gen));
        return static_cast<size_t>(d.output_frames_gen);
    }

    SRC_STATE* state_ = nullptr;
    bool fed_ = false;
    std::vector<float> inFloat_, outFloat_;
};

// The device's side, shared by the output and its thread: a thread stuck in the device (a
// sound server that stopped answering) keeps it alive after the output is gone.
class DevicePlayer : public std::enable_shared_from_this<DevicePlayer> {
  public:
    DevicePlayer(std::unique_ptr<PlaybackDevice> device, int rate, AudioOutTiming timing,
                 int writerPpm)
        : device_(std::move(device)), rate_(rate), paced_(timing != AudioOutTiming::Unpaced),
          whole_(timing != AudioOutTiming::Paced),
          capacity_(static_cast<size_t>(rate * (paced_ ? PacedQueueSeconds : UnpacedQueueSeconds))),
          queue_(2 * capacity_), margin_(static_cast<size_t>(rate * MarginSeconds)),
          control_(rate, 0, 1 + writerPpm / 1e6) {}
    DevicePlayer(const DevicePlayer&) = delete;
    DevicePlayer& operator=(const DevicePlayer&) = delete;

    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    // Waits for the queue to be played while the device takes it, then for the thread's end,
    // each within a bound. A thread that does not end is left to itself, with what it had
    // not played; false then, and `unplayed` says how much.
    bool finish(uint64_t& unplayed) {
        {
            std::unique_lock lock(mutex_);
            idle_ = true;
            wake_.notify_all();
            const auto until = SecondsAfter(Clock::now(), EndSeconds);
            size_t before = queued_ + 1;
            while (queued_ != before && Clock::now() < until) {
                before = queued_;
                room_.wait_for(lock, std::chrono::duration<double>(StuckSeconds),
                               [this] { return queued_ == 0 || failed_ || done_; });
                if (queued_ == 0 || failed_ || done_)
                    break;
            }
            unplayed = queued_;
            forget(queued_);
            stop_ = true;
            wake_.notify_all();
            if (!room_.wait_for(lock, std::chrono::duration<double>(CloseSeconds),
                                [this] { return done_; })) {
                // Unheard: all the writer gave after what the device last took, and what
                // the device held then.
                unplayed = std::max<uint64_t>(unplayed + inHand_, written_ - heardUpTo_ + buffer_);
                thread_.detach();
                return false;
            }
        }
        thread_.join();
        return true;
    }

    // Once opened (the label may name what was chosen).
    std::string label() const {
        std::lock_guard lock(mutex_);
        return label_;
    }
    int rate() const { return rate_; }
    uint64_t framesWritten() const { return written_; }
    std::string failure() const {
        if (!failed_)
            return {};
        std::lock_guard lock(mutex_);
        return failure_;
    }
    AudioOut::Stats stats() const {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    void write(const int16_t* samples, size_t frames) {
        written_ += frames;
        if (failed_)
            return;
        std::unique_lock lock(mutex_);
        idle_ = false;
        if (!whole_) {
            // Never waits: a full queue loses its oldest frames, and until the device plays
            // only the newest share is kept, so the sound starts at the steady delay.
            if (frames > capacity_) {
                forget(frames - capacity_);
                samples += 2 * (frames - capacity_);
                frames = capacity_;
            }
            if (queued_ + frames > capacity_)
                forget(queued_ + frames - capacity_);
            const bool wake = queued_ < wakeAt_;
            put(samples, frames);
            if (!playing_ && queued_ > margin_)
                forget(queued_ - margin_);
            // The thread waits for a period's worth: woken once, not at every chunk.
            if (wake && queued_ >= wakeAt_) {
                lock.unlock();
                wake_.notify_one();
            }
            return;
        }
        while (frames > 0 && !failed_) {
            room_.wait(lock, [this] { return queued_ < capacity_ || failed_; });
            const size_t n = std::min(frames, capacity_ - queued_);
            put(samples, n);
            samples += 2 * n;
            frames -= n;
            wake_.notify_one();
        }
    }

    void flush() {
        std::unique_lock lock(mutex_);
        idle_ = true; // the device may run dry after these frames: that is the sound's end
        wake_.notify_all();
        if (paced_)
            return;
        flushing_ = true;
        room_.wait_for(lock, std::chrono::duration<double>(2 * UnpacedQueueSeconds + 1),
                       [this] { return (queued_ == 0 && opened_) || failed_; });
        flushing_ = false;
    }

  private:
    enum class Played { Whole, RanDry, Failed };

    // Queue handling, under the lock.
    void put(const int16_t* samples, size_t frames) {
        size_t at = (head_ + queued_) % capacity_;
        while (frames > 0) {
            const size_t n = std::min(frames, capacity_ - at);
            std::copy(samples, samples + 2 * n, queue_.begin() + 2 * static_cast<long>(at));
            samples += 2 * n;
            frames -= n;
            queued_ += n;
            at = 0;
        }
    }
    void take(int16_t* out, size_t frames) {
        while (frames > 0) {
            const size_t n = std::min(frames, capacity_ - head_);
            std::copy(queue_.begin() + 2 * static_cast<long>(head_),
                      queue_.begin() + 2 * static_cast<long>(head_ + n), out);
            out += 2 * n;
            frames -= n;
            head_ = (head_ + n) % capacity_;
            queued_ -= n;
        }
    }
    // Silence before the oldest frames, as much as there is room for; how much.
    size_t putSilenceFirst(size_t frames) {
        frames = std::min(frames, capacity_ - queued_);
        head_ = (head_ + capacity_ - frames) % capacity_;
        for (size_t i = 0; i < frames; ++i) {
            const size_t at = (head_ + i) % capacity_;
            queue_[2 * at] = queue_[2 * at + 1] = 0;
        }
        queued_ += frames;
        return frames;
    }
    // Leaves out the oldest frames. While the device plays, or restarts after a gap, they
    // are heard missing; before a start (the first, or after the sound ended) nobody hears
    // them.
    void forget(size_t frames) {
        head_ = (head_ + frames) % capacity_;
        queued_ -= frames;
        (playing_ || gapPending_ ? stats_.dropped : stats_.unplayed) += frames;
    }
    void fail(const std::string& why) {
        std::lock_guard lock(mutex_);
        failure_ = why;
        failed_ = true;
        room_.notify_all();
    }

    void run() {
        if (open()) {
            if (paced_)
                runPaced();
            else
                runUnpaced();
            if (!failed_)
                flushResampler();
            device_->close(!failed_);
        }
        std::lock_guard lock(mutex_);
        done_ = true;
        room_.notify_all();
    }

    bool open() {
        size_t buffer = 0, period = 0;
        std::string error;
        const bool opened = device_->open(rate_, paced_, buffer, period, error);
        {
            std::lock_guard lock(mutex_);
            label_ = device_->label();
        }
        if (!opened) {
            fail(error);
            return false;
        }
        if (paced_ && !resampler_.open(error)) {
            device_->close(false);
            fail(label_ + ": " + error);
            return false;
        }
        const auto unpacedPeriod = static_cast<size_t>(rate_ * (UnpacedPeriodMicroseconds / 1e6));
        period_ = paced_ ? std::max<size_t>(period, 32)
                         : std::clamp<size_t>(period, 64, std::max<size_t>(64, unpacedPeriod));
        buffer_ = std::max<size_t>(buffer, period_);
        std::lock_guard lock(mutex_);
        margin_ = period_ + static_cast<size_t>(rate_ * MarginSeconds);
        wakeAt_ = paced_ ? period_ : 1;
        opened_ = true;
        return true;
    }

    // Unpaced: whole periods to the device as they come, every frame as it was written.
    void runUnpaced() {
        std::vector<int16_t> chunk(2 * period_);
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || queued_ > 0; });
            if (queued_ == 0)
                return; // stopped with nothing left
            const size_t n = std::min(queued_, period_);
            take(chunk.data(), n);
            const bool resuming = endedDry_;
            endedDry_ = queued_ == 0 && idle_;
            room_.notify_all();
            lock.unlock();
            const Played played = play(chunk.data(), n, true);
            lock.lock();
            if (played == Played::Failed)
                return;
            if (played == Played::RanDry && !resuming)
                ++stats_.underruns;
        }
    }

    // Paced: the device is started on silence, then fed the queue resampled by the control's
    // ratio; frames that do not come in time are a gap of silence, so the device never waits
    // for the writer and its delay stays put.
    void runPaced() {
        std::vector<int16_t> in(2 * period_);
        std::vector<int16_t> out(2 * (period_ + period_ / 50 + 64));
        const auto periodTime = std::chrono::duration<double>(double(period_) / rate_);
        auto last = Clock::now(), settled = last, reporting = last;
        bool dry = false;      // the device told no delay
        bool reported = false; // it told one since its start
        bool targeted = false; // the delay to hold is known
        mend_ = {};
        while (true) {
            if (!playing_) {
                const bool inSound = gapPending();
                if (!start(out))
                    return;
                reported = false;
                last = Clock::now();
                if (inSound && targeted) // started again after a gap: the same delay
                    mend_.resume(last);
                else
                    settled = SecondsAfter(last, SettleSeconds);
            }
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, periodTime, [&] { return stop_ || queued_ >= period_; });
            if (queued_ == 0 && idle_ && !stop_) {
                // The sound has ended: the device may run dry, and no gap is told.
                endedDry_ = true;
                wake_.wait(lock, [&] { return stop_ || queued_ > 0; });
                if (!stop_ && device_->ranDry()) {
                    playing_ = false; // it did: a new start
                    continue;
                }
            }
            if (queued_ == 0 && stop_)
                return;
            size_t n = 0, m = period_;
            if (queued_ == 0 && !endedDry_) { // the frames did not come in time: a gap
                stats_.underruns += heard_ ? 1 : 0;
                stats_.silence += m;
                heard_ = false;
            } else if (queued_ > 0) {
                n = std::min(queued_, period_);
                take(in.data(), n);
                room_.notify_all(); // a writer waiting for room, the end waiting for the queue
            }
            const double ratio = control_.ratio();
            lock.unlock();
            if (n > 0)
                m = resampler_.process(in.data(), n, out.data(), out.size() / 2, ratio);
            else
                std::fill(out.begin(), out.begin() + 2 * static_cast<long>(m), 0);
            if (m == 0)
                continue;
            const Played played = play(out.data(), m, false);
            if (played == Played::Failed)
                return;
            lock.lock();
            if (played == Played::RanDry) { // the thread itself was late (or stopped)
                ranDry(!endedDry_);
                continue;
            }
            const bool resuming = endedDry_;
            endedDry_ = false;
            long delay = 0;
            if (!device_->delay(delay) || delay < 0)
                delay = 0;
            const auto now = Clock::now();
            const double seconds = SecondsBetween(last, now);
            last = now;
            // A device that tells no delay just after taking frames had run dry (a sound
            // server that does not report it, and starts again by itself): one gap; the
            // control waits until the device tells its delay again, then holds the same one.
            if (delay == 0) {
                // A server just started (or started again) tells its delay unevenly for a
                // while: a 0 then is its start, not a gap (nothing is heard missing).
                const bool even = reported && SecondsBetween(reporting, now) >= ReportingSeconds;
                stats_.underruns += heard_ && even && !resuming ? 1 : 0;
                heard_ = false;
                dry = true;
                continue;
            }
            // After the gap the average starts again, and settles for a while before its
            // range is counted, as after a start; the target stays.
            if (dry || !reported)
                reporting = now;
            reported = true;
            if (dry) {
                control_.restart();
                if (targeted) // not a server's uneven start
                    mend_.resume(now);
            }
            dry = false;
            // The delay to hold is the one the device settles at after its start, full, with
            // the queue's share beside it: the device's real latency, whatever it reports.
            const auto measured = static_cast<double>(queued_ + delay);
            if (now < settled)
                control_.setTarget(control_.restarting() ? measured : control_.average());
            else
                targeted = true;
            // Frames far over the target (a writer catching up after a stall) are left out
            // at once; the ratio would take seconds to play them away. The queue keeps its
            // own share: a device reporting more than it will hold for long (a sound server
            // just woken) does not leave it empty.
            const double excess = measured - control_.target();
            const bool far = queued_ > margin_ + static_cast<size_t>(rate_ * CutSeconds) ||
                             control_.average() - control_.target() > rate_ * OverSeconds;
            if (far && excess > 0 && !whole_ && queued_ > margin_) {
                forget(std::min(queued_ - margin_, static_cast<size_t>(excess)));
                control_.restart();
                mend_.resume(now);
            }
            if (!whole_ && !mend_.done && !control_.restarting())
                mendAfterStall(now, delay);
            // Far under it on average later (the ratio would take minutes): the device starts
            // again on silence, one gap, and the delay is back at once.
            if (!whole_ && mend_.done && !control_.restarting() && now >= settled &&
                control_.target() - control_.average() > rate_ * OverSeconds) {
                ranDry(true);
                continue;
            }
            control_.update(static_cast<double>(queued_ + delay), seconds);
            heard_ = heard_ || n > 0;
            note(now >= settled && now >= mend_.counted);
        }
    }

    // Just after a stall the queue holds what came while the device started again, or a
    // server woken took a burst from it, and the device may hold a little more or less than
    // before: the ratio would take seconds to mend it. Once the server's delay is even again,
    // its mean over a while mends it at once: what is over the target is left out of the
    // queue (down to a period), a deficit is made up with silence beside the gap. Under the
    // lock.
    void mendAfterStall(Clock::time_point now, long delay) {
        const double since = SecondsBetween(mend_.resumed, now);
        if (since >= WakeSeconds && since < MendSeconds) {
            mend_.sum += static_cast<double>(queued_ + delay);
            ++mend_.count;
        }
        if (since < MendSeconds || mend_.count == 0)
            return;
        double mean = mend_.sum / static_cast<double>(mend_.count);
        const double off = mean - control_.target();
        if (off > rate_ * MendOverSeconds && queued_ > period_) {
            const size_t cut = std::min(queued_ - period_, static_cast<size_t>(off));
            forget(cut);
            mean -= static_cast<double>(cut);
        } else if (-off > rate_ * MendUnderSeconds) {
            const size_t given = putSilenceFirst(static_cast<size_t>(-off));
            stats_.silence += given;
            stats_.underruns += heard_ ? 1 : 0;
            mean += static_cast<double>(given);
        }
        control_.setAverage(mean);
        mend_.done = true;
        mend_.counted = SecondsAfter(now, SettleSeconds / 2);
    }

    bool gapPending() const {
        std::lock_guard lock(mutex_);
        return gapPending_;
    }

    // The device ran dry: in the sound (not after its end) that is a gap, told once however
    // many starts it takes. Under the lock.
    void ranDry(bool inSound) {
        if (inSound && heard_)
            ++stats_.underruns;
        gapPending_ = gapPending_ || inSound;
        heard_ = false;
        playing_ = false;
    }

    // The resampler's last frames at the end of a paced sound.
    void flushResampler() {
        if (!paced_ || !playing_)
            return;
        std::vector<int16_t> tail(2 * 1024);
        const size_t n = resampler_.flush(tail.data(), tail.size() / 2, control_.ratio());
        if (n > 0)
            play(tail.data(), n, false);
    }

    // Starts the device on a buffer of silence and waits until it plays (a sound server's
    // first start can take a second); meanwhile the writer keeps only the newest frames.
    bool start(std::vector<int16_t>& silence) {
        if (!device_->prepare()) {
            fail(label_ + ": cannot be started again");
            return false;
        }
        resampler_.reset();
        const size_t chunk = std::min(period_, silence.size() / 2);
        std::fill(silence.begin(), silence.end(), 0);
        size_t played = 0;
        while (played < buffer_ + period_) {
            const Played p = play(silence.data(), chunk, false);
            if (p == Played::Failed)
                return false;
            if (p == Played::RanDry) {
                if (!device_->prepare()) {
                    fail(label_ + ": cannot be started again");
                    return false;
                }
                played = 0;
                continue;
            }
            played += chunk;
        }
        std::lock_guard lock(mutex_);
        if (gapPending_)
            stats_.silence += played;
        if (queued_ > margin_ && !whole_)
            forget(queued_ - margin_);
        playing_ = true;
        gapPending_ = false;
        control_.restart();
        return true;
    }

    // The delay and the ratio into the counts, under the lock.
    void note(bool settled) {
        stats_.delay = control_.average() / rate_;
        if (settled) {
            const bool first = stats_.delayMax == 0;
            stats_.delayMin = first ? stats_.delay : std::min(stats_.delayMin, stats_.delay);
            stats_.delayMax = std::max(stats_.delayMax, stats_.delay);
        }
        stats_.ratePpm = (control_.ratio() - 1) * 1e6;
        stats_.ratePpmMin = std::min(stats_.ratePpmMin, stats_.ratePpm);
        stats_.ratePpmMax = std::max(stats_.ratePpmMax, stats_.ratePpm);
    }

    // Writes the frames. An underrun is recovered: unpaced, the rest is written after it;
    // paced, the rest is old by now and left out.
    Played play(const int16_t* frames, size_t count, bool keepAll) {
        bool ranDry = false;
        while (count > 0) {
            inHand_ = count;
            size_t n = 0;
            std::string error;
            const PlaybackDevice::Wrote wrote = device_->write(frames, count, n, error);
            inHand_ = 0;
            frames += 2 * n;
            count -= n;
            if (n > 0) {
                std::lock_guard lock(mutex_);
                heardUpTo_ = written_ - queued_;
            }
            if (wrote == PlaybackDevice::Wrote::Failed) {
                fail(error);
                return Played::Failed;
            }
            if (wrote == PlaybackDevice::Wrote::RanDry) {
                ranDry = true;
                if (!keepAll) {
                    std::lock_guard lock(mutex_);
                    stats_.dropped += count;
                    return Played::RanDry;
                }
            }
        }
        return ranDry ? Played::RanDry : Played::Whole;
    }

    const std::unique_ptr<PlaybackDevice> device_;
    const int rate_;
    const bool paced_;
    const bool whole_; // every frame is played: nothing left out to hold the delay
    const size_t capacity_;
    std::atomic<uint64_t> written_{0};
    std::atomic<bool> failed_{false};
    std::atomic<size_t> inHand_{0}; // frames the thread is handing to the device

    // The playback thread's own.
    Resampler resampler_;
    size_t period_ = 0, buffer_ = 0;
    // A stall has ended (a gap, a start after one, a cut): the delay is mended once it is
    // even, and its range is counted once it has settled.
    struct Mend {
        Clock::time_point resumed{}, counted{};
        bool done = true; // mended since the last stall
        double sum = 0;   // the delay told since a woken server's was even
        size_t count = 0;
        void resume(Clock::time_point at) {
            *this = {};
            resumed = at;
            done = false;
            counted = SecondsAfter(at, SettleSeconds);
        }
    } mend_;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the thread: frames, a flush or the end
    std::condition_variable room_; // the writer: room in the queue, all handed over, the end
    std::vector<int16_t> queue_;   // stereo frames, a ring
    size_t head_ = 0;
    size_t queued_ = 0;
    // The writer's frames up to the queue's head when the device last took frames: the rest
    // is not heard yet.
    uint64_t heardUpTo_ = 0;
    size_t margin_;     // paced: the frames the queue holds beside the device's delay
    size_t wakeAt_ = 1; // frames queued that wake the thread
    FillControl control_;
    AudioOut::Stats stats_;
    std::string failure_;
    std::string label_; // the device's, once opened
    bool opened_ = false;
    bool playing_ = false;    // paced: the device runs on our frames
    bool gapPending_ = false; // paced: the device ran dry in the sound, a restart is due
    bool heard_ = false;      // paced: frames played since the last start
    bool idle_ = false;       // a flush came after the last frames
    bool endedDry_ = false;   // the queue ran empty after a flush: the device may run dry
    bool flushing_ = false;
    bool stop_ = false;
    bool done_ = false; // the thread has ended
    std::thread thread_;
};

class DeviceAudioOut : public AudioOut {
  public:
    DeviceAudioOut(std::unique_ptr<PlaybackDevice> device, int rate, AudioOutTiming timing,
                   int writerPpm)
        : player_(std::make_shared<DevicePlayer>(std::move(device), rate, timing, writerPpm)) {
        player_->start();
    }
    ~DeviceAudioOut() override {
        uint64_t unheard = 0;
        if (!player_->finish(unheard))
            std::fprintf(stderr,
                         "pcsim: %s does not answer: the last %.2f s of sound are not played\n",
                         player_->label().c_str(), static_cast<double>(unheard) / rate());
    }
    DeviceAudioOut(const DeviceAudioOut&) = delete;
    DeviceAudioOut& operator=(const DeviceAudioOut&) = delete;

    int rate() const override { return player_->rate(); }
    void write(const int16_t* samples, size_t frames) override { player_->write(samples, frames); }
    void flush() override { player_->flush(); }
    uint64_t framesWritten() const override { return player_->framesWritten(); }
    std::string failure() const override { return player_->failure(); }
    Stats stats() const override { return player_->stats(); }

  private:
    std::shared_ptr<DevicePlayer> player_;
};

} // namespace

std::unique_ptr<AudioOut> OpenDeviceOut(std::unique_ptr<PlaybackDevice> device, int rate,
                                        AudioOutTiming timing, int writerPpm) {
    return std::make_unique<DeviceAudioOut>(std::move(device), rate, timing, writerPpm);
}

} // namespace pcsim
