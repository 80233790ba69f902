// norvane examples: the example graphs that come with the program, one line
// each; each can be run by its name alone (tools/example_graphs.h).
#include "command.h"

#include "tools/graph/example_graphs.h"
#include "tools/graph/input_error.h"

#include <cstdio>

namespace norvane::cli {

namespace {

// Prints a table of example names and summaries, then a hint on running the first one.
// Registration creates one shared options object: the parser writes the flags into it and the
// returned callback reads them, so parsing has to come before the callback runs.
struct ExamplesOptions {
    bool quiet = false;
    bool verbose = false;
};

int run_examples(const ExamplesOptions &o) {
    const std::vector<ExampleGraph> examples = list_example_graphs();
    // An empty list ends here with every searched directory on its own line; front() below relies
    // on at least one entry.
    if (examples.empty()) {
        std::string tried;
        for (const std::string &directory : example_directories()) tried += "\n  " + directory;
        throw Error("no example graphs found; looked in:" + tried);
    }
    // The longest name, in bytes, sets the column: with names of 7 and 14, both are padded to 14
    // and the summaries start after 16 characters.
    std::size_t width = 0;
    for (const ExampleGraph &example : examples) width = std::max(width, example.name.size());
    for (const ExampleGraph &example : examples) {
        std::printf("%-*s  %s\n", static_cast<int>(width), example.name.c_str(), example.summary.c_str());
        // The empty string padded to the same width puts the path directly under the summary.
        if (o.verbose) std::printf("%-*s  %s\n", static_cast<int>(width), "", example.path.c_str());
    }
    note(o.quiet, "Run one by name: norvane render " + examples.front().name + " -i IN.wav -o OUT.wav");
    return 0;
}

} // namespace

Command add_examples_command(CLI::App &app, const GlobalOptions &) {
    auto options = std::make_shared<ExamplesOptions>();
    CLI::App *examples = app.add_subcommand("examples", "List the example graphs that come with norvane, one line each");
    examples->add_flag("-q,--quiet", options->quiet, "print the list and nothing else");
    examples->add_flag("-v,--verbose", options->verbose, "also print where each file is");
    examples->footer(help_footer("render, check and live find these by name when the working directory has no file "
                                 "of that name.",
                                 {{"norvane examples", "the list"},
                                  {"norvane render transient.json -i take.wav -o clicks.wav",
                                   "run one of them by its name"}}));
    // Capturing the shared_ptr by value keeps the fields bound to the flags alive after this
    // function returns.
    return {examples, [options] { return run_examples(*options); }};
}

} // namespace norvane::cli
