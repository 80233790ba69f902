// The one copy of the wavelet module that the extension loads, found as the
// command finds it: NORVANE_MODULE when set, else beside the build tree's
// programs or in the library directory of the installation the extension
// belongs to.
#pragma once

#include "engine/module.h"

#include <string>
#include <vector>

namespace norvane::python {

// The places searched when NORVANE_MODULE is not set, in order.
std::vector<std::string> module_search_paths();

// Loads the module on first use; the same module serves every graph of the
// process. Throws norvane::Error (OSError in Python) when NORVANE_MODULE
// names no file or no module is found or it cannot be loaded. Safe to call on any thread, with or
// without the GIL.
const Module &loaded_module();

} // namespace norvane::python
