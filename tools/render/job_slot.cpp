#include "tools/render/job_slot.h"

#include <unistd.h>

#include <cerrno>

namespace norvane {

namespace {
int slot_fd = -1;
bool released = false;
} // namespace

void set_job_slot(int fd) {
    slot_fd = fd;
    released = false;
}

void release_job_slot() {
    if (slot_fd < 0 || released) return;
    released = true;
    const char freed = 1;
    // If the batch is gone there is no one to tell; the job goes on. The
    // descriptor stays open: the batch learns that the job has ended when
    // the process's exit closes it.
    while (::write(slot_fd, &freed, 1) < 0 && errno == EINTR) {
    }
}

} // namespace norvane
