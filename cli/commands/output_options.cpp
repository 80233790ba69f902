/*
 * Binds --type, --bits and --force to the caller's OutputOptions by reference, so that struct must
 * stay alive until CLI11 has parsed the command line, which is when the values are written.
 */
#include "output_options.h"

namespace norvane::cli {

void add_output_options(CLI::App &command, OutputOptions &options) {
    command
        .add_option("--type", options.choice.type,
                    "output type: wav, flac, ogg, opus, mp3, aiff, caf, ... (default: the name's extension; WAV for - "
                    "and names without one)")
        ->type_name("TYPE");
    // The choices are listed as text because float stands beside the numbers.
    command
        .add_option("--bits", options.choice.bits,
                    "output samples: 16 (with dither), 24, 32 or float (default: the input's, where the type holds it)")
        ->type_name("BITS")
        ->check(CLI::IsMember({"16", "24", "32", "float"}));
    command.add_flag("--force", options.force, "replace an output file even when it is marked read-only or the user may not write it");
}

} // namespace norvane::cli
