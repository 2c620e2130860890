// The media player for the wave-audio device: a row of buttons over a playback thread that
// feeds the host's sound output (PCSIM_WAVEOUT).
#pragma once

#include "vcl/controls.h"

#include "platform/host/audio_outputs.h"

#include <QToolButton>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vcl {

enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
enum TMPDeviceTypes { dtAutoSelect, dtWaveAudio };
enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpPaused };

class TMediaPlayer : public TControl<QWidget> {
  public:
    explicit TMediaPlayer(QWidget* parent);
    ~TMediaPlayer() override;

    TMPDeviceTypes DeviceType = dtWaveAudio;
    std::string FileName; // a DOS name
    void SetVisibleButtons(const std::set<TMPBtnType>& buttons);
    void SetEnabledButtons(const std::set<TMPBtnType>& buttons);
    const std::set<TMPBtnType>& VisibleButtons() const { return visible_; }

    // Opens FileName on the device; raises EMCIDeviceError with the device's text when the
    // file cannot be played. Closing a player that is not open does nothing.
    void Open();
    void Close();
    void Play();
    void Pause();
    void Stop();
    TMPModes Mode() const;
    bool IsOpen() const { return open_; }
    // Waits until playing ends (tests).
    void WaitUntilPlayed();
    QToolButton* Button(TMPBtnType b) { return buttons_[b]; }

  private:
    void layoutButtons();
    void autoEnable();
    void playLoop();
    void stopThread();

    std::array<QToolButton*, 9> buttons_{};
    std::set<TMPBtnType> visible_;
    std::set<TMPBtnType> enabled_;
    bool open_ = false;
    // The open file's data chunk, read as it plays.
    std::string hostPath_;
    uint64_t dataOffset_ = 0;
    size_t frames_ = 0;
    int rate_ = 44100;
    std::shared_ptr<pcsim::AudioOut> out_; // the run's output (RunWaveOut)
    bool paced_ = true;
    std::thread thread_;
    std::atomic<size_t> position_{0}; // frames played
    std::atomic<bool> playing_{false};
    std::atomic<bool> quit_{false};
};

// The wave-audio device's output from PCSIM_WAVEOUT (default: the host's sound device, or
// nothing with one note on standard error when none opens).
pcsim::AudioOutSetting WaveOutSetting();

// The device's output is opened at the first Open of a run and kept to its end, so that a
// wav: file holds every playback of the run, one after the other. The application lets it
// go when it ends.
void ReleaseWaveOut();

} // namespace vcl
