// norvane-live: runs a graph file in real time as a JACK client, with its
// constant inputs under OSC control. The same command as `norvane live`.
//
// Exit status: 0 when stopped by SIGINT or SIGTERM, 2 for bad usage or bad
// input (a graph, period, port or option that cannot be used), 1 for any
// other failure, the JACK server going away included.
#include "lib/input_error.h"
#include "live_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char **argv) {
    using namespace norvane;
    CLI::App app{"Runs a graph of the Norvane wavelet module's units in real time through JACK, "
                 "with its inputs under OSC control.",
                 "norvane-live"};
    app.set_version_flag("--version", "norvane-live " NORVANE_VERSION);
    cli::GlobalOptions global;
    app.add_option("--module", global.module, "the module file to load (default: beside norvane-live, or installed)")
        ->envname("NORVANE_MODULE");
    cli::LiveOptions options;
    cli::add_live_options(app, options);
    app.footer(cli::live_footer());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        return cli::run_live(global, options);
    } catch (const InputError &e) {
        std::fprintf(stderr, "norvane-live: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvane-live: %s\n", e.what());
        return 1;
    }
}
