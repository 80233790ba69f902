// The module the fuzz targets run: the one in the build tree, opened once
// for the process, at the target's initialisation.
#pragma once

#include "engine/module.h"

#include <memory>

namespace norvane {

inline const Module &fuzz_module() {
    static const std::unique_ptr<Module> loaded = Module::open(NORVANE_MODULE_PATH);
    return *loaded;
}

} // namespace norvane
