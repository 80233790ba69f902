// What the norvane command sets up in its own process before any work:
// only a program's main may change process-wide state, never the
// libraries it stands on.
#pragma once

namespace norvane::cli {

// Installs the handlers that remove the run's temporary output files
// (pending_temporaries.h) when a signal ends it; the signal is then raised
// again with its default action, so the run still ends as that signal
// (exit status 128 + N in a shell).
void install_signal_cleanup();

} // namespace norvane::cli
