#pragma once

namespace norvane {

// A batch runs several processes side by side on the same cores. Each of
// them records how many share the cores, so that work which would take a
// second core for itself (reading ahead and writing behind) holds back when
// there is none to spare.
void share_cores_with(int processes);

// The cores this process may run on, divided among the processes that
// share them (at least 1).
int own_cores();

} // namespace norvane
