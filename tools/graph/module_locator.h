// Finding the module file: a path the user names (an option, or the
// NORVANE_MODULE environment variable, which the caller reads), else the
// module beside the running executable (the build tree) or in the library
// directory of the installation the executable belongs to.
#pragma once

#include <string>
#include <vector>

namespace norvane {

// The places searched when no path is named, in order.
std::vector<std::string> module_search_paths();

// `named` when it is not empty (InputError if no such file), else the first
// search path that exists (norvane::Error listing the places if none does).
std::string locate_module(const std::string &named);

} // namespace norvane
