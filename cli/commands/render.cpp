// norvane render: a graph file or an inline chain over sound files.
#include "command.h"

#include "lib/chain_parser.h"
#include "lib/graph_json.h"
#include "lib/input_error.h"
#include "lib/output_file.h"
#include "lib/render_job.h"
#include "lib/sound_file.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>

namespace norvane::cli {

namespace {

struct RenderOptionsText {
    std::string graph_file;
    std::string chain;
    std::vector<std::string> inputs;
    std::string output;
    int block_size = 0; // 0: the graph's own
    double tail = 0.0;
    std::string csv;
    std::string scalogram;
    std::string at;
    bool quiet = false;
};

std::string channels_text(int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

int run_render(const GlobalOptions &global, const RenderOptionsText &o) {
    quiet_module_messages(o.quiet);
    if (o.graph_file.empty() == o.chain.empty())
        throw InputError("render takes a graph file or --chain \"...\", one of the two");
    if (!o.at.empty() && o.scalogram.empty())
        throw InputError("--at names the unit to draw; give --scalogram FILE.png too");
    const auto module = open_module(global);
    const Audio input = read_sound_files(o.inputs);

    GraphDesign graph = o.chain.empty() ? load_graph_file(o.graph_file) : parse_chain(o.chain, input.channel_count());
    if (o.block_size > 0) graph.block_size = o.block_size;

    // Every file is written under a temporary name and appears only once
    // the whole render has succeeded.
    check_writable_format(o.output);
    OutputFile output(o.output);
    std::optional<OutputFile> csv_file;
    std::ofstream csv_stream;
    RenderRequest request;
    request.tail_frames = static_cast<std::size_t>(std::llround(o.tail * input.sample_rate));
    request.progress = !o.quiet;
    if (o.csv == "-") {
        request.csv = &std::cout;
    } else if (!o.csv.empty()) {
        csv_file.emplace(o.csv);
        csv_stream.open(csv_file->temporary_path());
        request.csv = &csv_stream;
    }
    std::optional<OutputFile> png_file;
    if (!o.scalogram.empty()) {
        png_file.emplace(o.scalogram);
        request.scalogram_at = o.at.empty() ? default_scalogram_unit(graph) : o.at;
    }

    const RenderResult result = render_graph(graph, *module, input, request);
    write_sound_file(output.temporary_path(), o.output, result.output);
    if (png_file) write_png(png_file->temporary_path(), *result.scalogram);
    if (csv_file) {
        csv_stream.close();
        if (!csv_stream) throw Error(o.csv + ": cannot write the CSV file");
        csv_file->commit();
    }
    if (png_file) png_file->commit();
    output.commit();

    char text[160];
    std::snprintf(text, sizeof text, "%s: %s, %d Hz, %.3f s (%zu frames, block size %d)", o.output.c_str(),
                  channels_text(result.output.channel_count()).c_str(), static_cast<int>(input.sample_rate),
                  static_cast<double>(result.output.frames()) / input.sample_rate, result.output.frames(),
                  graph.block_size);
    note(o.quiet, text);
    if (png_file)
        note(o.quiet, o.scalogram + ": " + std::to_string(result.scalogram_frames) + " frames reaching \"" +
                          request.scalogram_at + "\"");
    return 0;
}

} // namespace

Command add_render_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<RenderOptionsText>();
    CLI::App *render = app.add_subcommand("render", "Render a graph file or an inline chain over a sound file");
    render->footer("Examples:\n"
                   "  norvane render examples/denoise.json -i in.wav -o out.wav\n"
                   "  norvane render --chain \"DWT frame=1024 hop=0.25 window=hann wavelet=daub4 | "
                   "WT_SoftThreshold threshold=0.05 first=1 | IDWT\" -i in.wav -o out.wav\n\n"
                   "A chain stage is a unit name and its inputs by label (label=value) or by position; "
                   "`norvane units` lists the labels.");
    auto *graph = render->add_option("graph", options->graph_file, "the graph file (JSON)")->type_name("GRAPH.json");
    render->add_option("--chain", options->chain, "a linear chain written inline, stages separated by |")
        ->type_name("CHAIN")
        ->excludes(graph);
    render->add_option("-i,--input", options->inputs, "input sound file; give it twice to join two files' channels")
        ->type_name("IN")
        ->required();
    render->add_option("-o,--output", options->output, "output sound file (.wav 32-bit float; .flac, .aiff, .caf)")
        ->type_name("OUT")
        ->required();
    render->add_option("--block-size", options->block_size, "samples per block (default: the graph's, else 64)")
        ->type_name("N")
        ->check(CLI::Range(1, 8192));
    render->add_option("--tail", options->tail, "seconds rendered after the input, with silent input (default 0)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
    render
        ->add_option("--csv", options->csv,
                     "write a row per block: block, time and each output's first sample (- for stdout)")
        ->type_name("FILE");
    render->add_option("--scalogram", options->scalogram, "draw the coefficient frames that reach a unit, as PNG")
        ->type_name("FILE.png");
    render
        ->add_option("--at", options->at,
                     "the unit whose incoming frames --scalogram draws (default: the first output)")
        ->type_name("UNIT_ID");
    render->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    return {render, [&global, options] { return run_render(global, *options); }};
}

} // namespace norvane::cli
