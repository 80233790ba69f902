#pragma once

#include <sndfile.h>

namespace norvane {

// sf_open_fd on a duplicate of `fd`, which the returned SNDFILE owns and
// sf_close closes; `fd` itself stays open and the caller's. libsndfile
// closes the descriptor it was given when it cannot open the file, even
// when told not to: closed again by its owner, that number could by then
// belong to a file another thread has just opened. Null on failure, with
// errno set when the duplicate could not be made.
SNDFILE *open_sound_fd(int fd, int mode, SF_INFO *info);

} // namespace norvane
