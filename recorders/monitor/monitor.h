// What the monitoring recorders share: the Sound Blaster's set-up with its checks and
// messages, the ring it plays, the receiver armed by the program, the realtime monitor before
// a recording, and the undoing of all of it on any way out.
#pragma once

#include "capture/bank_recording.h"
#include "platform/dos/dos.h"
#include "soundblaster/blaster_settings.h"

#include <cstdint>

extern BlasterSettings RecorderBlaster;
extern uint8_t MonitorOn; // the card passed its checks and plays the ring
extern dos::FarPtr Ring;

// Everything above as at the program's start.
void ResetMonitorState();

// ArmReceiver and DisarmReceiver, noting that the program holds the receiver armed.
void ArmOwnReceiver();
void DisarmOwnReceiver();

// The card's checks in their order, each with its message: BLASTER, InitCard, stereo, 16-bit
// output, the DMA ring. True when the ring was obtained; MonitorOn is 0 on every failure.
bool SetUpCard();

// Gives the ring back to DOS.
void FreeRing();

// The realtime monitor of RECMON, RECPLAY and RECAMP: the ring capture armed, the prompt,
// playback until `stopTest` is true after a block, then playback stopped, the receiver
// disarmed and the ring freed.
void Monitor(bool fileNamed, bool (*stopTest)());

// "Writing to NAME" on a line of its own, then the byte count and " bytes written".
void ShowWritingTo();

// The recording after the monitor: the destination from command-line parameter `parameter`,
// the file created, the header placed, the bank-flip capture armed, whole banks to the file
// until a key, the receiver disarmed and the file finished. `heading` writes the progress
// line first, `display` keeps it up.
void RecordAfterMonitor(int parameter, void (*heading)() = &ShowWritingTo,
                        const ProgressDisplay& display = ByteCountDisplay);

// For an exit procedure: the receiver disarmed before the ring it fills goes, the card
// stopped and unhooked, the ring freed; whatever of it is still to do.
void StopMonitorOnExit();
// For a monitoring recorder's exit procedure, on every way out (a full disk, a signal, a
// failed console): the monitor undone, and the header patched for what reached the disk.
void StopMonitorAndFinishRecordingOnExit();
