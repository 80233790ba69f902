#include "command.h"

#include "engine/messages.h"
#include "lib/input_error.h"
#include "lib/kind_names.h"
#include "lib/module_locator.h"
#include "lib/unit_catalog.h"

#include <cstdio>
#include <exception>

namespace norvane::cli {

std::unique_ptr<Module> open_module(const GlobalOptions &global) {
    auto module = Module::open(locate_module(global.module));
    check_catalog_covers(*module);
    return module;
}

void quiet_module_messages(bool quiet) {
    if (!quiet) {
        set_message_sink({});
        return;
    }
    set_message_sink([](std::string_view text) {
        if (text.find(" error: ") != std::string_view::npos) std::fwrite(text.data(), 1, text.size(), stderr);
    });
}

int wavelet_option(const std::string &text) {
    if (const auto kind = wavelet_kind_from_name(text)) return *kind;
    try {
        std::size_t used = 0;
        const int kind = std::stoi(text, &used);
        if (used == text.size() && kind >= 0 && kind <= 41) return kind;
    } catch (const std::exception &) {
    }
    throw InputError("--wavelet " + text + ": not a wavelet; use a name (daub4, haar, bspline103, ...) or 0 to 41");
}

void note(bool quiet, const std::string &text) {
    if (!quiet) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace norvane::cli
