// Temporary output files are named ".nv-PID-XXXXXX": the process that
// writes one, then six random characters. A run ended by SIGKILL, a crash
// or its directory renamed away cannot remove its own; the next run that
// writes into that directory removes every such file of this user whose
// process is gone.
#pragma once

#include <string>

namespace norvane {

// A fresh temporary name in `directory` for this process (not yet made).
std::string temporary_name(const std::string &directory);

// Removes the temporary files in `directory` left by processes that no
// longer run. Only files of this user, of that exact form; a process of
// another PID namespace writing into the same directory is not seen, and
// its files are taken as left over.
void remove_stale_temporaries(const std::string &directory);

} // namespace norvane
