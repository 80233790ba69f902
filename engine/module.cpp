/*
 * Loads a plug-in shared library and collects the unit kinds it registers through a table of host
 * callbacks. Opening resolves the entry points, checks the interface version and server type, then
 * aims a shared pointer at the new module's list while load runs, so that each registration lands
 * there. The other callbacks print messages, clear outputs and forward memory requests to the pool
 * of the world they are given.
 */
#include "module.h"

#include "error.h"
#include "messages.h"
#include "world.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include <cstring>

namespace norvane {

namespace {

// `define_unit` carries no context, so registrations go to the module that
// is being loaded at the time. Loading happens on one thread, one module at
// a time.
std::vector<UnitKind> *registering = nullptr;

int host_define_unit(const char *name, std::size_t state_size, UnitCtorFunc ctor, UnitDtorFunc dtor,
                     std::uint32_t flags) {
    // A zero return means nothing was registered. A null dtor is accepted, but the state must have
    // room for the UnitHeader.
    if (!registering || !name || !ctor || state_size < sizeof(UnitHeader)) return 0;
    registering->push_back(UnitKind{name, state_size, ctor, dtor, flags});
    return 1;
}

void host_clear_unit_outputs(UnitHeader *unit, int sample_count) {
    // A negative count would turn into a huge size in the cast below.
    if (sample_count <= 0) return;
    for (std::uint32_t i = 0; i < unit->num_outputs; ++i)
        std::memset(unit->output_samples[i], 0, static_cast<std::size_t>(sample_count) * sizeof(float));
}

void *host_rt_alloc(HostWorld *world, std::size_t bytes) { return World::from_host(world)->pool().alloc(bytes); }

void host_rt_free(HostWorld *world, void *block) { World::from_host(world)->pool().free(block); }

InterfaceTable make_table() {
    InterfaceTable table{};
    table.table_size = sizeof(InterfaceTable);
    table.print_message = host_print_message;
    table.define_unit = host_define_unit;
    table.clear_unit_outputs = host_clear_unit_outputs;
    table.rt_alloc = host_rt_alloc;
    table.rt_free = host_rt_free;
    return table;
}

// dlsym carries no type, so F must match the module's real signature.
template <typename F> F find_entry(void *handle, const char *name, const std::string &path) {
    dlerror();
    void *symbol = dlsym(handle, name);
    if (!symbol) throw Error(path + ": not a Norvane module: entry point '" + name + "' is missing");
    return reinterpret_cast<F>(symbol);
}

} // namespace

const InterfaceTable &host_interface_table() {
    static InterfaceTable table = make_table();
    return table;
}

std::unique_ptr<Module> Module::open(const std::string &path) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps one module's symbols from resolving another's.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw Error("cannot load module " + path + ": " + (why ? why : "unknown error"));
    }
    std::unique_ptr<Module> module(new Module);
    module->path_ = path;
    try {
        auto api_version = find_entry<int (*)()>(handle, "api_version", path);
        auto server_type = find_entry<int (*)()>(handle, "server_type", path);
        auto load = find_entry<void (*)(InterfaceTable *)>(handle, "load", path);
        module->api_version_ = api_version();
        module->server_type_ = server_type();
        // Checked before load, because the table passed there has this version's layout.
        if (module->api_version_ != NV_API_VERSION)
            throw Error(path + ": module is built for plug-in interface version " +
                        std::to_string(module->api_version_) + ", this host speaks version " +
                        std::to_string(NV_API_VERSION));
        if (module->server_type_ != NV_SERVER_TYPE)
            throw Error(path + ": module is built for server type " + std::to_string(module->server_type_) +
                        ", this host is server type " + std::to_string(NV_SERVER_TYPE));
        registering = &module->kinds_;
        load(const_cast<InterfaceTable *>(&host_interface_table()));
        registering = nullptr;
    } catch (...) {
        // Cleared on failure too, or the pointer would outlive the list, which dies with the
        // module as the exception leaves.
        registering = nullptr;
        dlclose(handle);
        throw;
    }
    return module;
}

// With duplicate names the first registered wins. The pointer aims into kinds_, so it must not
// outlive the Module.
const UnitKind *Module::find(std::string_view name) const {
    for (const UnitKind &kind : kinds_)
        if (kind.name == name) return &kind;
    return nullptr;
}

// "lib/a.so" gives "lib", "a.so" gives "." and "/a.so" gives "/".
std::string directory_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string executable_directory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return directory_of(std::string(path, static_cast<std::size_t>(length)));
}

} // namespace norvane
