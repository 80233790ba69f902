// norvane: runs the wavelet module's units over sound files in the
// project's own host, block by block as a live server would.
//
// Exit status: 0 on success, 2 for bad usage or bad input (a graph, chain,
// sound file or option that cannot be used), 1 for any other failure.
#include "commands/command.h"
#include "lib/input_error.h"
#include "live/live_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    using namespace norvane;
    CLI::App app{"Runs the wavelet-domain units of the Norvane wavelet module over sound files.", "norvane"};
    app.set_version_flag("--version", "norvane " NORVANE_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer("Run `norvane COMMAND --help` for the options of each command; `norvane demo` shows it at work.");

    cli::GlobalOptions global;
    app.add_option("--module", global.module, "the module file to load (default: beside norvane, or installed)")
        ->envname("NORVANE_MODULE");

    const std::vector<cli::Command> commands{cli::add_render_command(app, global), cli::add_demo_command(app, global),
                                             cli::add_onsets_command(app, global), cli::add_denoise_command(app, global),
                                             cli::add_units_command(app, global), cli::add_check_command(app, global),
                                             cli::add_live_command(app, global), cli::add_validate_command(app, global)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        for (const cli::Command &command : commands)
            if (command.app->parsed()) return command.run();
    } catch (const InputError &e) {
        std::fprintf(stderr, "norvane: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvane: %s\n", e.what());
        return 1;
    }
    return 2;
}
