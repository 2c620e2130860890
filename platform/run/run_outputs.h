// The output files the PCSIM_* variables name: opened at the start, every one or none, and
// the ones written at the end emptied and closed then.
#pragma once

#include "run_files.h"

#include <cstdio>
#include <string>
#include <vector>

namespace pcsim {

// An output file a PCSIM_* variable names.
struct Output {
    const char* variable;
    const std::string& path;
    std::FILE*& file;
    // Written as the run goes to a new file beside its name, renamed over the name at the end;
    // else the file at the name is emptied when it is written, at the end.
    bool beside;
    int fd = -1;
    bool created = false;
    std::string target{};     // the file the name leads to
    std::string besidePath{}; // the new file beside it, with `besideFd`
    int besideFd = -1;
};

// A file an output is to be written to, by the variable that names it.
struct NamedPath {
    const char* variable;
    const std::string& path;
};

// Before any output is made: no existing file is taken twice, by two outputs or by an output
// and one of the run's other files. One that does not exist yet is checked once it is made,
// and removed again on a clash. False and a message on a clash.
bool CheckOutputsAreFree(RunFiles planned, const std::vector<NamedPath>& outputs,
                         std::string& error);

// Opens every output or none: on a failure the files made so far are removed again.
bool OpenOutputs(std::vector<Output>& outputs, RunFiles& files, std::string& error);

// Empties an output written at the end (the statistics, the screen), unless the program has
// since asked to read it: then it is left as it is, with one line on standard error.
bool TruncateOutputUnlessInUse(std::FILE*& file, const RunFiles& files, const char* variable,
                               const std::string& path);

// Flushes and closes an output; a failure is one line on standard error.
bool CloseOutput(std::FILE*& file, const char* variable, const std::string& path);

} // namespace pcsim
