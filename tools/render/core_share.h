#pragma once

namespace norvane {

// A batch runs several processes side by side on the same cores. Each of
// them records how many share the cores, so that work split over threads
// of its own (onsets' segments) takes no more than its part.
void share_cores_with(int processes);

// The cores this process may run on, divided among the processes that
// share them (at least 1).
int own_cores();

// The cores this process may run on, whoever else runs there (at least 1).
int allowed_cores();

} // namespace norvane
