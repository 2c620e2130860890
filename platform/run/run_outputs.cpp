// The run's output files: opened without waiting, checked against the run's other files.
#include "run_outputs.h"

#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsim {

namespace {

// The new file beside an output's name: in the folder of the file the name leads to (a
// symbolic link stays a link), hidden, named after it.
bool MakeBeside(Output& out, RunFiles& files, std::string& reason) {
    char* real = ::realpath(out.path.c_str(), nullptr);
    if (!real) {
        reason = std::strerror(errno);
        return false;
    }
    out.target = real;
    std::free(real);
    const size_t slash = out.target.rfind('/');
    out.besidePath =
        out.target.substr(0, slash + 1) + "." + out.target.substr(slash + 1) + ".XXXXXX";
    out.besideFd = ::mkostemp(out.besidePath.data(), O_CLOEXEC);
    if (out.besideFd < 0) {
        reason = std::strerror(errno);
        out.besidePath.clear();
        return false;
    }
    struct stat st {};
    if (fstat(out.besideFd, &st) == 0)
        files.addOutput(IdOf(st), std::string("the output of ") + out.variable);
    return true;
}

// Opens an output file for writing, without truncating it yet: the open never waits (a FIFO
// without a reader) and only a regular file is taken, and none of the run's other files.
// Returns false and a message.
bool OpenOutput(Output& out, RunFiles& files, std::string& error) {
    const char* path = out.path.c_str();
    auto fail = [&](const std::string& reason) {
        error = std::string(out.variable) + ": cannot create " + Quoted(out.path) + ": " + reason;
        return false;
    };
    struct stat st {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return fail("not a regular file");
    out.fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out.fd < 0 && errno == ENOENT) {
        out.fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        out.created = out.fd >= 0;
    }
    if (out.fd < 0)
        return fail(std::strerror(errno));
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("not a regular file");
    const std::string use = files.clash(IdOf(st));
    if (!use.empty()) {
        error = ClashMessage(out.variable, out.path, use);
        return false;
    }
    files.addOutput(IdOf(st), std::string("the output of ") + out.variable);
    ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
    if (out.beside) {
        std::string reason;
        if (!MakeBeside(out, files, reason))
            return fail(reason);
    }
    return true;
}

} // namespace

bool CheckOutputsAreFree(RunFiles planned, const std::vector<NamedPath>& outputs,
                         std::string& error) {
    for (const NamedPath& out : outputs) {
        struct stat st {};
        if (out.path.empty() || ::stat(out.path.c_str(), &st) != 0)
            continue;
        const std::string use = planned.clash(IdOf(st));
        if (!use.empty()) {
            error = ClashMessage(out.variable, out.path, use);
            return false;
        }
        planned.addOutput(IdOf(st), std::string("the output of ") + out.variable);
    }
    return true;
}

// Opens every output or none: on a failure the files made so far are removed again.
bool OpenOutputs(std::vector<Output>& outputs, RunFiles& files, std::string& error) {
    for (Output& out : outputs) {
        if (out.path.empty() || OpenOutput(out, files, error))
            continue;
        for (Output& other : outputs) {
            if (other.fd >= 0)
                ::close(other.fd);
            other.fd = -1;
            if (other.created)
                ::unlink(other.path.c_str());
            if (other.besideFd >= 0) {
                ::close(other.besideFd);
                ::unlink(other.besidePath.c_str());
            }
            other.besideFd = -1;
        }
        return false;
    }
    for (Output& out : outputs) {
        if (out.fd >= 0 && !out.beside)
            out.file = ::fdopen(out.fd, "w");
        if (out.fd >= 0 && !out.beside && !out.file)
            ::close(out.fd);
    }
    return true;
}

// Empties an output written at the end (the statistics, the screen), unless the program has
// since asked to read it: then it is left as it is, with one line on standard error.
bool TruncateOutputUnlessInUse(std::FILE*& file, const RunFiles& files, const char* variable,
                               const std::string& path) {
    struct stat st {};
    const std::string use = fstat(fileno(file), &st) == 0
                                ? files.clash(IdOf(st), RunFiles::Holder::Platform,
                                              std::string("the output of ") + variable)
                                : std::string();
    if (use.empty() && ::ftruncate(fileno(file), 0) == 0)
        return true;
    if (!use.empty())
        std::fprintf(stderr, "pcsim: %s\n", ClashMessage(variable, path, use).c_str());
    else
        std::fprintf(stderr, "pcsim: %s: cannot write %s: %s\n", variable, Quoted(path).c_str(),
                     std::strerror(errno));
    std::fclose(file);
    file = nullptr;
    return false;
}

// Flushes and closes an output; a failure is one line on standard error.
bool CloseOutput(std::FILE*& file, const char* variable, const std::string& path) {
    if (!file)
        return true;
    errno = 0;
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int reason = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    file = nullptr;
    if (!ok)
        std::fprintf(stderr, "pcsim: %s: cannot write %s: %s\n", variable, Quoted(path).c_str(),
                     reason ? std::strerror(reason) : "a write failed");
    return ok;
}

} // namespace pcsim
