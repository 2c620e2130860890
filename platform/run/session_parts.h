// The parts of a session that its files share: what the devices stand on in the host, and
// the trace file kept between the run's start and its end.
#pragma once

#include "session.h"

#include "audio_out.h"
#include "disk_drive.h"
#include "file_writer.h"
#include "host_parallel_port.h"
#include "signal_source.h"

#include <sys/types.h>

namespace pcsim {

// What the run's devices stand on in the host, opened before the board is built.
struct BoardBackends {
    std::unique_ptr<SignalSource> source;
    bool followLive = false;
    std::unique_ptr<HostPortLink> lptLink; // PCSIM_LPT=ppdev
    std::map<char, std::shared_ptr<const DiskDrive>> disks;
    std::unique_ptr<AudioOut> sound;
};

// What the trace keeps between its start and its end.
struct Session::TraceFile {
    std::string beside; // written as the run goes
    std::string target; // the file the name leads to, which `beside` replaces at the end
    HostFileId name;    // the file at the name
    mode_t mode = 0644; // its permissions, which the new file takes
    std::unique_ptr<LineFile> lines;
    bool dropped = false; // the program asked for the file at the name
    bool finished = false;
};

} // namespace pcsim
