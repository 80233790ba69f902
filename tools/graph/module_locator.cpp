/*
 * Resolves which module file to use. A path that is given is checked and returned as written, with
 * no fallback to the search; otherwise the first search path that is a regular file wins.
 */
#include "tools/graph/module_locator.h"

#include "engine/module.h"
#include "tools/graph/input_error.h"

#include <filesystem>

#ifndef NORVANE_MODULE_FILE
// Must be a string literal, because locate_module() joins it to the neighbouring literals of its
// message.
#define NORVANE_MODULE_FILE "norvane_wavelets.so"
#endif
#ifndef NORVANE_MODULE_RELDIR
#define NORVANE_MODULE_RELDIR "../lib/norvane"
#endif

namespace norvane {

std::vector<std::string> module_search_paths() {
    const std::string directory = executable_directory();
    if (directory.empty()) return {};
    return {directory + "/" + NORVANE_MODULE_FILE, directory + "/" + NORVANE_MODULE_RELDIR + "/" + NORVANE_MODULE_FILE};
}

std::string locate_module(const std::string &named) {
    // Passing an error code makes is_regular_file() answer false for a path it cannot examine,
    // instead of throwing filesystem_error.
    std::error_code error;
    if (!named.empty()) {
        if (!std::filesystem::is_regular_file(named, error))
            throw InputError(named + ": no module file there (from --module or NORVANE_MODULE)");
        return named;
    }
    std::string tried;
    for (const std::string &path : module_search_paths()) {
        if (std::filesystem::is_regular_file(path, error))
            return std::filesystem::weakly_canonical(path, error).string();
        tried += "\n  " + path;
    }
    throw Error("cannot find the module " NORVANE_MODULE_FILE "; looked in:" + tried +
                "\nname it with --module PATH or NORVANE_MODULE");
}

} // namespace norvane
