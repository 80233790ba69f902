// norvane check: validates a graph file without rendering it.
#include "command.h"

#include "lib/built_graph.h"
#include "lib/graph_check.h"
#include "lib/graph_json.h"
#include "lib/graph_text.h"
#include "lib/sound_file.h"

#include <algorithm>
#include <cstdio>

namespace norvane::cli {

namespace {

struct CheckOptions {
    std::string graph_file;
    std::vector<std::string> inputs;
    int block_size = 0;
    bool quiet = false;
};

std::string count_of(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int run_check(const GlobalOptions &global, const CheckOptions &o) {
    quiet_module_messages(o.quiet);
    const auto module = open_module(global);
    GraphDesign graph = load_graph_file(o.graph_file);
    if (o.block_size > 0) graph.block_size = o.block_size;
    int channels = -1;
    double sample_rate = 48000.0;
    if (!o.inputs.empty()) {
        const Audio input = read_sound_files(o.inputs);
        channels = input.channel_count();
        sample_rate = input.sample_rate;
    }
    check_graph(graph, *module, channels);
    // Constructing the units lets the module refuse sizes it does not take.
    build_graph(graph, *module, sample_rate);
    if (o.quiet) return 0;

    std::printf("%s: a valid graph: block size %d, %s, %s, %s\n", o.graph_file.c_str(), graph.block_size,
                count_of(graph.buffers.size() + graph.local_buffers.size(), "buffer", "buffers").c_str(),
                count_of(graph.units.size(), "unit", "units").c_str(),
                count_of(graph.outputs.size(), "output", "outputs").c_str());
    std::size_t id_width = 0, name_width = 0;
    for (const UnitDesign &unit : graph.units) {
        id_width = std::max(id_width, unit.id.size());
        name_width = std::max(name_width, unit.unit.size());
    }
    for (const UnitDesign &unit : graph.units)
        std::printf("  %-*s  %-*s  %s\n", static_cast<int>(id_width), unit.id.c_str(), static_cast<int>(name_width),
                    unit.unit.c_str(), describe_inputs(unit).c_str());
    std::string outputs;
    for (const std::string &id : graph.outputs)
        outputs += (outputs.empty() ? "" : ", ") + id;
    std::printf("  outputs: %s\n", outputs.c_str());
    return 0;
}

} // namespace

Command add_check_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App *check = app.add_subcommand("check", "Validate a graph file without rendering, and explain what is wrong");
    check->add_option("graph", options->graph_file, "the graph file (JSON)")->type_name("GRAPH.json")->required();
    check->add_option("-i,--input", options->inputs, "also check the channels the graph reads against these files");
    check->add_option("--block-size", options->block_size, "check with this block size")->check(CLI::Range(1, 8192));
    check->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    check->footer("Exit status 0 when the graph is valid, 2 with a message naming the problem otherwise.");
    return {check, [&global, options] { return run_check(global, *options); }};
}

} // namespace norvane::cli
