// The host files one run reads and writes, each known as a file (device and inode), so that
// a link or another name of a file is the same file. What a run writes may be none of the
// files it reads and none of its other outputs: a slip of a setting never destroys data.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace pcsim {

struct HostFileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const HostFileId&) const = default;
};

inline HostFileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

class RunFiles {
  public:
    // Who holds a file: the platform (its settings: PCSIM_SCREEN, the sources, the disk
    // images, the sinks) or the DOS program (its own files, through the DOS calls).
    enum class Holder { Platform, Program };

    // `use` says what the file is in a message: "the source of PCSIM_SPDIF".
    void addInput(HostFileId file, std::string use, Holder holder = Holder::Platform);
    void addOutput(HostFileId file, std::string use, Holder holder = Holder::Platform);
    // What the file is to the run if `writer` may not write it, or empty. A platform output
    // may be no other file of the run; a program's own file may be no input and no platform
    // output, but the program may write its own outputs again. Entries registered with the
    // use `self` are the writer's own (an output opened again) and clash with nothing.
    std::string clash(HostFileId file, Holder writer = Holder::Platform,
                      const std::string& self = {}) const;
    // The same for a file named by a host path; a file that does not exist clashes with
    // nothing (creating it destroys nothing).
    std::string clash(const std::string& path, Holder writer = Holder::Platform,
                      const std::string& self = {}) const;
    // Whether a platform output is this file (a program may not open it at all).
    bool isPlatformOutput(HostFileId file) const;
    // Calls `claimed` once, when the program's files first take `file` (its open refused or
    // not).
    void watch(HostFileId file, std::function<void()> claimed);
    void clear() {
        files_.clear();
        watches_.clear();
    }

  private:
    struct Entry {
        HostFileId file;
        std::string use;
        Holder holder;
        bool output;
    };
    struct Watch {
        HostFileId file;
        std::function<void()> claimed;
    };
    void tellWatch(HostFileId file, Holder holder);
    std::vector<Entry> files_;
    std::vector<Watch> watches_;
};

// The current session's files; outside a session, an empty registry that takes entries.
RunFiles& CurrentRunFiles();
void SetCurrentRunFiles(RunFiles* files);

// A clash as one line: "NAME: \"PATH\" is USE; nothing written".
std::string ClashMessage(const std::string& name, const std::string& path, const std::string& use);

} // namespace pcsim
