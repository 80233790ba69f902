/*
 * Divides the cores this process may be scheduled on by a process-wide count of sharers, which is
 * 1 until set.
 */
#include "tools/render/core_share.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace norvane {

namespace {

int sharing_processes = 1;

} // namespace

int allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    return std::max(CPU_COUNT(&set), 1);
}

void share_cores_with(int processes) { sharing_processes = std::max(processes, 1); }

// Rounds down: 8 cores among 3 processes give 2 each.
int own_cores() { return std::max(allowed_cores() / sharing_processes, 1); }

} // namespace norvane
