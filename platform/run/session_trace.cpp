// The port trace: written as the run goes to a new file beside its name, which replaces the
// file at the name at the end, unless the program has asked for that file meanwhile.
#include "session_parts.h"

#include "options.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

void Session::openTrace(int nameFd, int besideFd, std::string beside, std::string target) {
    auto t = std::make_unique<TraceFile>();
    struct stat st {};
    if (fstat(nameFd, &st) == 0) {
        t->name = IdOf(st);
        t->mode = st.st_mode & 07777;
    }
    ::close(nameFd);
    t->target = std::move(target);
    t->beside = std::move(beside);
    t->lines = std::make_unique<LineFile>(besideFd);
    trace_ = t->lines->file();
    traceFile_ = std::move(t);
    // A program that asks for the file at the trace's name reads it, or writes it itself:
    // from then on the trace is not written, and the file stays as it is.
    files_.watch(traceFile_->name, [this] { dropTrace(); });
}

void Session::dropTrace() {
    TraceFile& t = *traceFile_;
    if (t.dropped || t.finished)
        return;
    if (machine_)
        machine_->setTrace(nullptr);
    t.lines->close();
    trace_ = nullptr;
    ::unlink(t.beside.c_str());
    t.dropped = true;
}

bool Session::finishTrace(bool quiet) {
    if (!traceFile_ || traceFile_->finished)
        return true;
    TraceFile& t = *traceFile_;
    t.finished = true;
    const std::string& path = config_.tracePath;
    const std::string use =
        files_.clash(t.name, RunFiles::Holder::Platform, "the output of PCSIM_TRACE");
    if (t.dropped || !use.empty()) {
        if (!t.dropped) {
            t.lines->close();
            ::unlink(t.beside.c_str());
        }
        trace_ = nullptr;
        if (!quiet)
            std::fprintf(stderr, "pcsim: %s\n", ClashMessage("PCSIM_TRACE", path, use).c_str());
        return false;
    }
    const int error = t.lines->close();
    trace_ = nullptr;
    bool ok = true;
    if (error != 0 && !quiet) {
        std::fprintf(stderr,
                     "pcsim: PCSIM_TRACE: cannot write %s: %s; the trace before it is kept, "
                     "%llu bytes of whole lines\n",
                     Quoted(path).c_str(), std::strerror(error),
                     static_cast<unsigned long long>(t.lines->kept()));
        ok = false;
    }
    if (::chmod(t.beside.c_str(), t.mode) != 0 ||
        ::rename(t.beside.c_str(), t.target.c_str()) != 0) {
        const int reason = errno;
        ::unlink(t.beside.c_str());
        if (!quiet)
            std::fprintf(stderr, "pcsim: PCSIM_TRACE: cannot write %s: %s\n", Quoted(path).c_str(),
                         std::strerror(reason));
        return false;
    }
    return ok && error == 0;
}

} // namespace pcsim
