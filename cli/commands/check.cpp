// norvane check: validates a graph file without rendering it.
#include "command.h"
#include "transform_in_use.h"

#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/example_graphs.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_text.h"
#include "tools/graph/input_error.h"
#include "tools/sound/sound_reader.h"
#include "tools/graph/unit_catalog.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/frame_pairs.h"
#include "tools/graph/warning.h"

#include <algorithm>
#include <cstdio>

namespace norvane::cli {

namespace {

// graph_file and chain are two ways to give the same thing, and run_check wants exactly one of
// them filled. A block_size of 0 keeps the size the graph itself asks for.
struct CheckOptions {
    std::string graph_file;
    std::string chain;
    std::vector<std::string> inputs;
    int block_size = 0;
    bool quiet = false;
};

// Only n == 1 takes the singular, so an empty list reads "0 buffers".
std::string count_of(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Goes from cheap to costly: the options, the headers of the sound files, the design, then the
// units themselves. A problem leaves as an exception, so reaching the end means the graph is
// valid; warnings do not change the status 0.
int run_check(const GlobalOptions &global, const CheckOptions &o) {
    quiet_module_messages(o.quiet);
    quiet_warnings(o.quiet);
    // The two tests are equal when both are empty (nothing to check) and when both are filled (two
    // graphs), so one comparison refuses both cases.
    if (o.graph_file.empty() == o.chain.empty())
        throw InputError("check takes a graph file or --chain \"...\", one of the two");
    const auto module = open_module(global);
    const std::string graph_path = o.graph_file.empty() ? std::string() : find_graph_file(o.graph_file);
    if (!o.quiet) {
        // The graph file is read as well, so the report must not be redirected into it either.
        // With --quiet nothing is printed on standard output and the test is not needed.
        std::vector<std::string> inputs = o.inputs;
        if (!graph_path.empty()) inputs.push_back(graph_path);
        check_standard_output_for(inputs);
    }
    // -1 stands for "no input files given" and is passed on as such to check_graph; the rate of
    // 48000 then serves for building the units.
    int channels = -1;
    double sample_rate = 48000.0;
    // Only the headers count here: a long file is not read.
    for (const std::string &name : o.inputs) {
        // For the first file channels is still -1, so its rate is not compared with the default
        // 48000 but replaces it. Later files are held to the rate of the first.
        const SoundReader input(name);
        if (channels >= 0 && input.sample_rate() != sample_rate)
            throw InputError(name + ": its sample rate is " + std::to_string(int(input.sample_rate())) + " Hz, but " +
                             o.inputs[0] + " is at " + std::to_string(int(sample_rate)) + " Hz; the inputs must share one rate");
        // The -1 is raised to 0 before the first sum: a mono file and then a stereo one give 1,
        // then 3.
        channels = std::max(channels, 0) + input.channels();
        sample_rate = input.sample_rate();
    }
    // A chain is built once per channel of the inputs, as render builds it.
    GraphDesign graph = o.chain.empty() ? load_graph_file(graph_path)
                                        : parse_chain(o.chain, std::max(channels, 1));
    // Set before the checks and the build below, so that they see the block size asked for and not
    // the one in the file.
    if (o.block_size > 0) graph.block_size = o.block_size;
    // Comes before build_graph, so a design over the memory limit is refused before its units are
    // constructed.
    check_graph_memory(graph, global.max_memory);
    check_graph(graph, *module, channels);
    // Constructing the units lets the module refuse sizes it does not take.
    const BuiltGraph built = build_graph(graph, *module, sample_rate, GraphUse::offline);
    warn_about_graph(graph, o.quiet);
    // With --quiet the exit status is the whole answer.
    if (o.quiet) return 0;

    for (const std::string &line : overlap_gain_warnings(graph)) warn(line);

    std::printf("%s: a valid graph: block size %d, %s, %s, %s\n", graph.source.c_str(), graph.block_size,
                count_of(graph.buffers.size() + graph.local_buffers.size(), "buffer", "buffers").c_str(),
                count_of(graph.units.size(), "unit", "units").c_str(),
                count_of(graph.outputs.size(), "output", "outputs").c_str());
    // A first pass finds the longest id and unit name, and the second pads each column to it.
    // printf takes a width given by * as an int, hence the casts there.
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
    for (const ControlMapping &control : graph.controls) {
        // A control has to name a unit of this graph and a valid index into its inputs, since both
        // are used here without a further test. The label comes from the catalog, the starting
        // value from the design.
        const UnitDesign &unit = *graph.find(control.unit);
        const std::string label(find_unit_info(unit.unit)->inputs[static_cast<std::size_t>(control.input)].label);
        const float written = unit.inputs[static_cast<std::size_t>(control.input)].value;
        // The space before the name is printed only when there is a name: "control 3: ..." without
        // one, "control 3 Mix: ..." with one.
        std::printf("  control %d%s%s: %s.%s from %g to %g, starting at %g\n", control.control,
                    control.name.empty() ? "" : " ", control.name.c_str(), control.unit.c_str(), label.c_str(),
                    static_cast<double>(control.minimum), static_cast<double>(control.maximum),
                    static_cast<double>(written));
    }
    for (const FramePair &pair : frame_pairs(graph)) std::printf("  %s\n", describe_pair(pair).c_str());
    // Read from the world that build_graph made, which lives as long as `built`. No block has been
    // run here, so the high-water mark is what constructing the units took.
    const RtPool &pool = built.world->pool();
    std::printf("  real-time pool: %s taken by the units; an offline run keeps %s\n",
                memory_text(pool.high_water()).c_str(), memory_text(pool.limit_bytes()).c_str());
    std::printf("  wavelet transform: %s\n", transform_in_use().c_str());
    return 0;
}

} // namespace

// The options live in a shared_ptr because CLI11 keeps references to the fields and writes them
// during parsing, after this function has returned; the captured copy keeps them alive for the
// run. `global` is held by reference and must outlive the command.
Command add_check_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App *check = app.add_subcommand("check", "Validate a graph file without rendering, and explain what is wrong");
    auto *graph = check->add_option("graph", options->graph_file, "the graph file (JSON)")->type_name("GRAPH.json");
    // CLI11 refuses --chain together with a graph file; the case of neither is left to run_check.
    check->add_option("--chain", options->chain, "a linear chain written inline, stages separated by |")
        ->type_name("CHAIN")
        ->excludes(graph);
    check->add_option("-i,--input", options->inputs, "also check the channels the graph reads against these files");
    // The range starts at 1, so 0 cannot be typed and keeps its meaning of "not given".
    check->add_option("--block-size", options->block_size, "check with this block size")->check(CLI::Range(1, 8192));
    check->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    check->footer(help_footer("Each DWT is shown with the IDWT its frames reach and the overlap-add gain of their "
                              "windows at the DWT's hop: 1 keeps the input's level; any other gain, and a DWT and "
                              "IDWT with different wavelets, frames or windows, is warned of. Exit status 0 when "
                              "the graph is valid, warnings or not, 2 with a message naming the problem otherwise.",
                              {{"norvane check freeze.json", "the example graph freeze.json, unit by unit"},
                               {"norvane check --chain \"DWT hop=0.25 window=hann | IDWT\"",
                                "an inline chain: its overlap-add gain is 1.5, and check says so"},
                               {"norvane check mine.json -i take.wav --block-size 128",
                                "mine.json against the channels of take.wav, at 128 samples a block"}}));
    return {check, [&global, options] { return run_check(global, *options); }};
}

} // namespace norvane::cli
