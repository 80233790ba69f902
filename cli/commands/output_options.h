// The options every command that writes sound shares: --type, --bits and
// --force.
#pragma once

#include "tools/sound/sound_format.h"

#include <CLI/CLI.hpp>

#include <string>

namespace norvane::cli {

struct OutputOptions {
    OutputChoice choice;
    bool force = false;
};

void add_output_options(CLI::App &command, OutputOptions &options);

} // namespace norvane::cli
