/*
 * Keeps the list of files a run has claimed and answers whether a new writer would hit one of
 * them. Claims come in through addInput and addOutput, which also fire a matching watch; clash
 * then compares by file identity and returns the use text of the first entry in the way. The
 * registry in force is a global pointer, with a fallback that is emptied at each request.
 */
#include "run_files.h"
#include "options.h"

#include <cstddef>
#include <sys/stat.h>

namespace pcsim {

void RunFiles::addInput(HostFileId file, std::string use, Holder holder) {
    files_.push_back({file, std::move(use), holder, false});
    tellWatch(file, holder);
}

void RunFiles::addOutput(HostFileId file, std::string use, Holder holder) {
    files_.push_back({file, std::move(use), holder, true});
    tellWatch(file, holder);
}

void RunFiles::watch(HostFileId file, std::function<void()> claimed) {
    watches_.push_back({file, std::move(claimed)});
}

void RunFiles::tellWatch(HostFileId file, Holder holder) {
    if (holder != Holder::Program)
        return;
    for (size_t i = 0; i < watches_.size(); ++i) {
        if (watches_[i].file == file) {
            // The watch is moved out and erased before the call, so it fires only once and the
            // callback may itself change watches_. The loop must not go on after that, as its
            // index may no longer fit.
            std::function<void()> claimed = std::move(watches_[i].claimed);
            watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
            claimed();
            return;
        }
    }
}

std::string RunFiles::clash(HostFileId file, Holder writer, const std::string& self) const {
    for (const Entry& e : files_) {
        if (!(e.file == file) || (!self.empty() && e.use == self))
            continue;
        // Only this entry is passed over: if the same file is also an input, the loop still finds
        // that entry and reports it.
        if (writer == Holder::Program && e.holder == Holder::Program && e.output)
            continue;
        return e.use;
    }
    return {};
}

std::string RunFiles::clash(const std::string& path, Holder writer, const std::string& self) const {
    struct stat st {};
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
    OutsideSession.clear();
    return OutsideSession;
}

// The pointer is not owned: the registry must outlive its use here, and null goes back to the
// fallback.
void SetCurrentRunFiles(RunFiles* files) {
    Current = files;
}

std::string ClashMessage(const std::string& name, const std::string& path, const std::string& use) {
    return name + ": " + Quoted(path) + " is " + use + "; nothing written";
}

} // namespace pcsim
