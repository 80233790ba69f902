// The temporary files that outputs are being written into, kept where a
// signal handler can read them. The library installs no handler: a program
// that owns its process (the norvane command) installs one that calls
// remove_pending_temporaries() before it dies, so that a run ended by a
// signal leaves no half-written file behind. Everywhere else the
// OutputTarget that made a temporary file removes it on every way out.
#pragma once

namespace norvane {

// Records `path` (a file about to be made) for this process; returns its
// slot, or -1 when the path is too long or every slot is taken (the file
// is then only removed by its owner). Thread-safe, takes no lock.
int register_temporary(const char *path);

// Forgets a slot given by register_temporary(); -1 is ignored.
void unregister_temporary(int slot);

// Unlinks every temporary file recorded by this process (not those a
// parent recorded before a fork). Async-signal-safe: only atomics,
// getpid and unlink, no lock that the interrupted code could hold.
void remove_pending_temporaries() noexcept;

} // namespace norvane
