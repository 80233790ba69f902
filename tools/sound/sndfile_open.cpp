#include "tools/sound/sndfile_open.h"

#include <fcntl.h>

namespace norvane {

SNDFILE *open_sound_fd(int fd, int mode, SF_INFO *info) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    // With SF_TRUE every version closes `own`, on failure as on sf_close.
    return sf_open_fd(own, mode, info, SF_TRUE);
}

} // namespace norvane
