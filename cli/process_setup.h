// What the norvane command sets up in its own process before any work:
// only a program's main may change process-wide state, never the
// libraries it stands on.
#pragma once

namespace norvane::cli {

// Opens each standard descriptor (0, 1, 2) that is closed on the null
// device, before anything else is opened: otherwise the first file the
// run opens would take its number, and messages or data meant for the
// terminal would be written into an output file.
void open_closed_standard_descriptors();

// Installs the handlers that remove the run's temporary output files
// (pending_temporaries.h) when a signal ends it; the signal is then raised
// again with its default action, so the run still ends as that signal
// (exit status 128 + N in a shell). A signal that was ignored when the
// command started is left ignored. Temporary files that SIGKILL leaves are
// removed by the next run in their directory (stale_temporaries.h).
void install_signal_cleanup();

// The exit status after help, version or usage text was printed: 1, with
// the reason on stderr, when standard output could not take it (a full
// disk); `status` otherwise. A closed pipe ends quietly with 1 too.
int after_text(int status);

} // namespace norvane::cli
