#include "module_handle.h"

#include "engine/error.h"
#include "tools/graph/unit_catalog.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#ifndef NORVANE_MODULE_FILE
#define NORVANE_MODULE_FILE "norvane_wavelets.so"
#endif
#ifndef NORVANE_PY_BUILD_MODULE_RELDIR
#define NORVANE_PY_BUILD_MODULE_RELDIR "../.."
#endif
#ifndef NORVANE_PY_INSTALL_MODULE_RELDIR
#define NORVANE_PY_INSTALL_MODULE_RELDIR "../../../norvane"
#endif

namespace norvane::python {

namespace {

// The directory of the extension's own file: the Python interpreter is the
// running executable, so the command's rule (beside the executable) does not
// apply here.
std::string extension_directory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&extension_directory), &info) == 0 || !info.dli_fname) return {};
    return directory_of(info.dli_fname);
}

// Loading may take a while (the module registers its units), with the GIL
// released; a fork on another thread meanwhile gives a child with the lock
// held by a thread it does not have, so the child starts with it free.
std::mutex load_mutex;
[[maybe_unused]] const int reset_in_child = pthread_atfork(nullptr, nullptr, [] { new (&load_mutex) std::mutex; });

} // namespace

std::vector<std::string> module_search_paths() {
    const std::string directory = extension_directory();
    if (directory.empty()) return {};
    // Beside the extension first: a wheel holds both in the package.
    return {directory + "/" NORVANE_MODULE_FILE, directory + "/" NORVANE_PY_BUILD_MODULE_RELDIR "/" NORVANE_MODULE_FILE,
            directory + "/" NORVANE_PY_INSTALL_MODULE_RELDIR "/" NORVANE_MODULE_FILE};
}

const Module &loaded_module() {
    // The first calls may come on several threads at once (a pool's first
    // tasks, with the GIL released), and loading registers the units
    // through state of the engine that one load at a time may use.
    // The module is never unloaded: a daemon thread may still be in a call
    // while the process exits and runs the static destructors.
    static Module *module = nullptr;
    const std::lock_guard lock(load_mutex);
    if (module) return *module;
    const char *named = std::getenv("NORVANE_MODULE");
    std::string path;
    std::error_code error;
    if (named && *named) {
        if (!std::filesystem::is_regular_file(named, error))
            throw Error(std::string(named) + ": no module file there (from NORVANE_MODULE)");
        path = named;
    } else {
        std::string tried;
        for (const std::string &candidate : module_search_paths()) {
            if (std::filesystem::is_regular_file(candidate, error)) {
                path = std::filesystem::weakly_canonical(candidate, error).string();
                break;
            }
            tried += "\n  " + candidate;
        }
        if (path.empty())
            throw Error("cannot find the module " NORVANE_MODULE_FILE "; looked in:" + tried +
                        "\nname it with NORVANE_MODULE");
    }
    auto opened = Module::open(path);
    check_catalog_covers(*opened);
    module = opened.release();
    return *module;
}

} // namespace norvane::python
