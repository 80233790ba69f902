// Loading a plug-in module file and keeping the unit kinds it registers.
#pragma once

#include "norvane_host.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// One registered unit kind, as given to `define_unit`.
struct UnitKind {
    std::string name;
    std::size_t state_size = 0;
    UnitCtorFunc ctor = nullptr;
    UnitDtorFunc dtor = nullptr;
    std::uint32_t flags = 0;
};

// The host operations every module is given. One table serves all modules
// and outlives them.
const InterfaceTable &host_interface_table();

class Module {
public:
    // Opens the module file at `path`, checks `api_version` (2) and
    // `server_type` (0) and calls `load`. Throws norvane::Error naming the
    // file and the problem when the file cannot be opened, an entry point is
    // missing or a version does not match.
    static std::unique_ptr<Module> open(const std::string &path);

    // The module stays mapped until the process ends: a module has no unload
    // step, and its code may be referenced by units still alive elsewhere.
    ~Module() = default;

    const std::string &path() const { return path_; }
    int api_version() const { return api_version_; }
    int server_type() const { return server_type_; }
    // Kinds in registration order.
    const std::vector<UnitKind> &kinds() const { return kinds_; }
    // The kind registered under exactly `name`, or nullptr.
    const UnitKind *find(std::string_view name) const;

private:
    Module() = default;
    std::string path_;
    int api_version_ = 0;
    int server_type_ = 0;
    std::vector<UnitKind> kinds_;
};

// The directory of `path` (used to find the module beside an executable).
std::string directory_of(const std::string &path);

// The directory of the running program, or "" when the system cannot tell.
std::string executable_directory();

} // namespace norvane
