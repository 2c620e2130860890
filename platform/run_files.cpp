/*
 * Keeps a registry of the host files a run uses, each with a text for its use, its holder and
 * whether it is written, so that a writer can learn whether its target is already taken. Files are
 * compared by identity rather than by path. A clash comes back as the use of the first conflicting
 * entry, which ClashMessage can turn into a line for the user; an empty string means none.
 */
#include "platform/run_files.h"
#include "platform/options.h"

#include <sys/stat.h>

namespace pcsim {

void RunFiles::addInput(HostFileId file, std::string use, Holder holder) {
    files_.push_back({file, std::move(use), holder, false});
}

void RunFiles::addOutput(HostFileId file, std::string use, Holder holder) {
    files_.push_back({file, std::move(use), holder, true});
}

std::string RunFiles::clash(HostFileId file, Holder writer, const std::string& self) const {
    for (const Entry& e : files_) {
        // A caller's own entry, known by its use text, is no clash; an empty `self` exempts
        // nothing.
        if (!(e.file == file) || (!self.empty() && e.use == self))
            continue;
        // The program may write again to its own output, but not to its own input or to a file the
        // platform holds.
        if (writer == Holder::Program && e.holder == Holder::Program && e.output)
            continue;
        return e.use;
    }
    return {};
}

std::string RunFiles::clash(const std::string& path, Holder writer, const std::string& self) const {
    struct stat st {};
    // stat follows links, so another path to the same file still matches; a path it can't reach,
    // such as a file not yet created, counts as free.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return clash(IdOf(st), writer, self);
}

bool RunFiles::isPlatformOutput(HostFileId file) const {
    for (const Entry& e : files_)
        if (e.file == file && e.output && e.holder == Holder::Platform)
            return true;
    return false;
}

namespace {
RunFiles OutsideSession;
RunFiles* Current = nullptr;
} // namespace

// Outside a session nothing is kept: each call finds the registry empty.
RunFiles& CurrentRunFiles() {
    if (Current)
        return *Current;
    // Clearing on each call also empties what a reference from an earlier call shows.
    OutsideSession.clear();
    return OutsideSession;
}

void SetCurrentRunFiles(RunFiles* files) {
    Current = files;
}

std::string ClashMessage(const std::string& name, const std::string& path, const std::string& use) {
    return name + ": " + Quoted(path) + " is " + use + "; nothing written";
}

} // namespace pcsim
