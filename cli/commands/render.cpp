// norvane render: a graph file or an inline chain over sound files.
#include "command.h"
#include "batch_options.h"
#include "output_options.h"

#include "tools/analysis/render_job.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/example_graphs.h"
#include "tools/graph/graph_cost.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/graph_text.h"
#include "tools/graph/input_error.h"
#include "tools/sound/checked_output.h"
#include "tools/sound/output_file.h"
#include "tools/sound/path_identity.h"
#include "tools/sound/sound_file.h"
#include "tools/sound/sound_file_stream.h"
#include "tools/sound/sound_stream.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

namespace norvane::cli {

namespace {

// Renders sound files through a graph and writes the sound, with a CSV and a scalogram picture on
// request. run_render checks how the options fit together, then either joins all inputs in one
// call of render_one or lets run_files call it once per input. render_one works in a fixed order:
// it checks names, opens the outputs, opens the inputs, weighs the graph, runs the job, and
// commits the files last. render_graph and render_copies serve both the render and the batch's
// memory estimate, so that both weigh the same graph. The options are only read once parsing is
// over.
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
    OutputOptions out;
    BatchOptionsText batch;
    bool align = false;
    bool per_channel = false;
    int channel = 0; // from 1; 0: none picked
    int threads = 1;
    bool quiet = false;
    bool verbose = false;
};

// Only a count of exactly 1 takes the singular: "1 channel", "2 channels", "0 channels".
std::string channels_text(int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

// Turns the two options into one choice. Channels count from 1 on the command line and from 0 in
// the request, so --channel 2 picks index 1; with neither option the default ChannelChoice stands.
ChannelChoice channel_choice(const RenderOptionsText &o) {
    if (o.per_channel && o.channel > 0) throw InputError("--per-channel and --channel exclude each other");
    if (o.per_channel) return {ChannelUse::per_channel, 0};
    if (o.channel > 0) return {ChannelUse::pick, o.channel - 1};
    return {};
}

// The graph a render of `channels` input channels runs: the file's, or the
// chain laid out for them; and how many copies of it are built.
GraphDesign render_graph(const RenderOptionsText &o, const std::string &graph_path, int channels) {
    // With --per-channel or --channel each copy of the graph sees a single channel, so the chain
    // is laid out for one whatever the input has. A graph file is loaded as it is and ignores the
    // channel count.
    GraphDesign graph = o.chain.empty() ? load_graph_file(graph_path)
                                        : parse_chain(o.chain, o.per_channel || o.channel > 0 ? 1 : channels);
    // Set here, before anyone weighs the graph, so that the memory and cost checks count the block
    // size that will really run.
    if (o.block_size > 0) graph.block_size = o.block_size;
    return graph;
}

// --per-channel on a stereo file builds the graph twice and so weighs twice; a picked channel or a
// joined render takes one copy.
int render_copies(const RenderOptionsText &o, int channels) { return o.per_channel ? channels : 1; }

// One render: the inputs' channels side by side into one output.
// In a batch the files' own progress bars would fight over the line; the
// batch shows its own.
int render_one(const GlobalOptions &global, const RenderOptionsText &o, const std::vector<std::string> &input_names,
               const std::string &output_name, bool in_batch) {
    check_output_type(output_name, o.out.choice);
    const std::string graph_path = o.graph_file.empty() ? std::string() : find_graph_file(o.graph_file);
    std::vector<std::string> inputs = input_names;
    // The graph file counts as an input here, so that no output can be the file the graph is read
    // from. A chain has no file and adds nothing.
    if (!graph_path.empty()) inputs.push_back(graph_path);
    std::vector<std::string> outputs{output_name};
    // The CSV and the picture join the sound file in the list, so the check covers outputs that
    // name each other as well as those that name an input.
    for (const std::string *extra : {&o.csv, &o.scalogram})
        if (!extra->empty()) outputs.push_back(*extra);
    check_distinct_files(inputs, outputs);

    // Every output is opened (and refused if it cannot be written) before
    // any work; files appear under their names only once the whole render
    // has succeeded.
    OutputTarget output(output_name, o.out.force);
    // Each stays empty unless its option was given, and later steps test these objects rather than
    // the options. The stream is declared after the target it writes to, so it is destroyed first.
    std::optional<OutputTarget> csv_file, png_file;
    std::optional<TargetStream> csv_stream;
    if (!o.csv.empty()) {
        csv_file.emplace(o.csv, o.out.force);
        csv_stream.emplace(*csv_file);
    }
    if (!o.scalogram.empty()) png_file.emplace(o.scalogram, o.out.force);

    const auto module = open_module(global);
    // The unique_ptrs own the readers, and the plain pointers in reader_list stay valid while the
    // vector grows. Both follow the order of the -i options, which is also the order in which the
    // parts are listed.
    std::vector<std::unique_ptr<SoundReader>> readers;
    std::vector<SoundReader *> reader_list;
    std::vector<InputPart> parts;
    for (const std::string &name : input_names) {
        readers.push_back(std::make_unique<SoundReader>(name));
        reader_list.push_back(readers.back().get());
        parts.push_back({readers.back()->display_name(), readers.back()->channels()});
    }
    ReaderSource source(reader_list);
    const double rate = source.sample_rate();
    // The inputs must be open by now, because a chain is laid out for the number of channels they
    // have together.
    const GraphDesign graph = render_graph(o, graph_path, source.channels());
    // Both checks come before the job is made, so a graph that is too large is refused before it
    // is built. --force is passed to the cost check only; the memory limit is moved with the
    // global option.
    check_graph_memory(graph, global.max_memory, render_copies(o, source.channels()));
    check_graph_cost(graph, rate, o.out.force);
    warn_about_graph(graph, o.quiet);
    if (o.verbose && !o.quiet)
        for (const UnitDesign &unit : graph.units) note(false, unit.id + "  " + unit.unit + "  " + describe_inputs(unit));

    RenderRequest request;
    // Rounded to the nearest frame: 0.0001 s at 44100 Hz is 4.41 and gives 4 frames. The option's
    // range keeps the value finite and not negative, so the cast to an unsigned type holds.
    request.tail_frames = static_cast<std::size_t>(std::llround(o.tail * rate));
    request.progress = !o.quiet && !in_batch;
    request.align = o.align;
    request.channels = channel_choice(o);
    request.threads = o.threads;
    // The request only points at the stream, which therefore has to outlive the run.
    if (csv_stream) request.csv = &*csv_stream;
    // Naming a unit is what asks the job for a picture. It is set exactly when png_file is, and
    // result.scalogram is dereferenced below under that same condition.
    if (png_file) request.scalogram_at = o.at.empty() ? default_scalogram_unit(graph) : o.at;

    // The job comes before the output format because only it knows how many channels come out.
    // What the format takes from an input, it takes from the first one.
    RenderJob job(graph, *module, parts, rate, request);
    const SoundFormat format =
        choose_output_format(output_name, o.out.choice, readers[0]->format(), job.output_channels(), rate);
    SoundWriter writer(output, format);
    WriterSink sink(writer);
    const RenderResult result = job.run(source, sink);
    // The writer has to finish before the commit below, or the file could appear under its name
    // while still incomplete.
    writer.finish();
    if (png_file) write_png(*png_file, *result.scalogram);
    // Also a CSV on standard output: it must be out before the files
    // appear.
    if (csv_stream) csv_stream->finish();
    // A null entry stands for an output that was not asked for. Everything has been written by
    // this point, so an exception in any earlier step leaves this line unreached.
    commit_all({csv_file ? &*csv_file : nullptr, png_file ? &*png_file : nullptr, &output});

    char text[200];
    std::snprintf(text, sizeof text, "%s: %s, %d Hz, %.3f s (%zu frames, block size %d)",
                  output.display_name().c_str(), channels_text(job.output_channels()).c_str(), static_cast<int>(rate),
                  static_cast<double>(result.frames) / rate, result.frames, graph.block_size);
    // A string from here on, so the latency text added next is not bound by the size of the
    // buffer.
    std::string line = text;
    if (o.align) line += job.alignment() > 0 ? ", latency of " + std::to_string(job.alignment()) + " samples removed" : ", no latency to remove";
    note(o.quiet, line);
    if (png_file)
        note(o.quiet, o.scalogram + ": " + std::to_string(result.scalogram_frames) + " frames reaching \"" +
                          request.scalogram_at + "\"");
    return 0;
}

int run_render(const GlobalOptions &global, const RenderOptionsText &o) {
    quiet_module_messages(o.quiet);
    quiet_warnings(o.quiet);
    // The two are equal when both are empty or both are given, so this one test refuses a missing
    // source as well as a double one.
    if (o.graph_file.empty() == o.chain.empty())
        throw InputError("render takes a graph file or --chain \"...\", one of the two");
    if (!o.at.empty() && o.scalogram.empty())
        throw InputError("--at names the unit to draw; give --scalogram FILE.png too");
    if (!o.scalogram.empty()) check_png_name(o.scalogram);
    if (!is_batch(o.batch, o.output)) {
        // Outside a batch every -i file goes into the same render, its channels beside those of
        // the others.
        if (o.output.empty()) throw InputError("render needs -o OUT (or --output-dir DIR for one output per input)");
        return render_one(global, o, o.inputs, o.output, false);
    }
    // Each render would write its own CSV and picture to the one name given, so a batch takes
    // neither.
    if (!o.csv.empty() || !o.scalogram.empty())
        throw InputError("--csv and --scalogram take one render; they cannot be given with several outputs");
    // The first file's failure to open says more than a batch of them.
    const std::string graph_path = o.graph_file.empty() ? std::string() : find_graph_file(o.graph_file);
    // What each file's render takes, weighed in the batch before it
    // starts, so that the renders running at once stay within
    // --max-memory together. Only a chain or --per-channel depends on the
    // input's channels, read from a regular file's header; a FIFO is not
    // opened here (that would take its data from the job), and counts as
    // one channel. A file or graph that cannot be read counts as nothing
    // here: its job says why.
    const bool by_input = !o.chain.empty() || o.per_channel;
    // Memory depends on the input through its channel count alone, so the result is kept by that
    // count: twenty stereo files and three mono ones weigh two graphs. The map has no lock, so
    // calls of job_memory must not overlap.
    std::map<int, std::uint64_t> by_channels;
    const auto job_memory = [&](const std::string &in) -> std::uint64_t {
        try {
            // With an error_code, is_regular_file returns false instead of throwing, so a path it
            // cannot look at takes the one-channel branch, as "-" normally does. When by_input is
            // false the file is not touched at all.
            std::error_code error;
            const int channels =
                by_input && std::filesystem::is_regular_file(in, error) ? SoundReader(in).channels() : 1;
            const auto known = by_channels.find(channels);
            if (known != by_channels.end()) return known->second;
            const std::uint64_t bytes =
                graph_memory_bytes(render_graph(o, graph_path, channels), render_copies(o, channels));
            return by_channels[channels] = bytes;
        } catch (const std::exception &) {
            return 0;
        }
    };
    // Each job renders a single input and leaves its progress bar off. The graph file is passed
    // along as a further input, and the last argument pairs the memory limit with the estimate
    // above.
    return run_files(
        o.inputs, o.batch, o.output, o.quiet,
        [&](const std::string &in, const std::string &out) { render_one(global, o, {in}, out, true); },
        graph_path.empty() ? std::vector<std::string>{} : std::vector<std::string>{graph_path},
        [&](const std::string &out) {
            check_output_type(out, o.out.choice);
            check_output_name(out, o.out.force);
        },
        {global.max_memory, job_memory});
}

} // namespace

// The option fields are filled after this function has returned, since CLI11 keeps references to
// them; the shared_ptr held by the returned action keeps them alive until the command has run. The
// global options are captured by reference and must outlive it.
Command add_render_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<RenderOptionsText>();
    CLI::App *render = app.add_subcommand("render", "Render a graph file or an inline chain over a sound file");
    render->footer(help_footer(
        "A chain stage is a unit name and its inputs by label (label=value) or by position; `norvane units` "
        "lists the labels. A graph named without a directory that is not here is taken from the examples "
        "(`norvane examples`). Several -i files are joined channel by channel into one render; with "
        "--output-dir DIR, or an output name holding {name}, each becomes a render of its own, --jobs at a "
        "time, and a file that fails does not stop the others (exit status 1 if any failed). A file with more "
        "channels than the graph reads is refused unless --per-channel or --channel says what to do.",
        {{"norvane render denoise.json -i noisy.wav -o clean.wav --align",
          "the example graph denoise.json over noisy.wav, lined up with it"},
         {"norvane render --chain \"DWT frame=1024 hop=0.5 window=sine | WT_SoftThreshold threshold=0.05 | IDWT\" "
          "-i noisy.wav -o clean.wav --align --scalogram frames.png",
          "the same chain written inline, drawing the frames that reach the IDWT"},
         {"norvane render denoise.json -i a.wav -i b.wav --output-dir out/ --jobs 4 --align",
          "one output per input in out/, four at a time"}}));
    // The pointer is kept for excludes() below, which refuses a graph together with --chain. That
    // neither was given is noticed only in run_render.
    auto *graph = render->add_option("graph", options->graph_file, "the graph file (JSON)")->type_name("GRAPH.json");
    render->add_option("--chain", options->chain, "a linear chain written inline, stages separated by |")
        ->type_name("CHAIN")
        ->excludes(graph);
    render
        ->add_option("-i,--input", options->inputs,
                     "input sound file (- for standard input); give it twice to join two files' channels")
        ->type_name("IN")
        ->required();
    render
        ->add_option("-o,--output", options->output,
                     "output sound file, its type from the extension (- for standard output); with several inputs, "
                     "a name in which {name} stands for each input's name")
        ->type_name("OUT")
        ->check(file_name);
    add_batch_options(*render, options->batch, true);
    render->add_flag("--align", options->align,
                     "remove the graph's latency: the output lines up with the input and has its length");
    render->add_flag("--per-channel", options->per_channel,
                     "run a graph that reads one channel once per channel of the input (stereo in, stereo out)");
    // The range starts at 1, which leaves the field's 0 to mean that no channel was picked;
    // --block-size below uses its 0 the same way.
    render->add_option("--channel", options->channel, "run a graph that reads one channel on channel N of the input")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
    render->add_option("--block-size", options->block_size, "samples per block (default: the graph's, else 64)")
        ->type_name("N")
        ->check(CLI::Range(1, 8192));
    // The upper bound keeps the frame count moderate: 3600 s at 48000 Hz are 172,800,000 frames.
    // NaN needs the finite check, as it is neither below nor above a bound.
    render->add_option("--tail", options->tail, "seconds rendered after the input, with silent input (default 0)")
        ->type_name("SECONDS")
        ->check(finite_number)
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
    // One by default: offline work often runs several files at once
    // (--jobs), and a graph of one chain has nothing to share out.
    render
        ->add_option("--threads", options->threads,
                     "threads that run the graph's independent chains in each block (default 1); the output is "
                     "the same for any number")
        ->type_name("N")
        ->check(CLI::Range(1, 64));
    // This has to come before the next statement, because get_option throws when the command has
    // no --force yet. The description is replaced since in this command --force also reaches the
    // graph's cost check.
    add_output_options(*render, options->out);
    render->get_option("--force")->description(
        "replace an output file even when it is marked read-only or the user may not write it, and run a graph "
        "whose units would work through more coefficients per second of audio than the bound `norvane check` shows");
    render->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    render->add_flag("-v,--verbose", options->verbose, "also print each unit of the graph with its inputs");
    return {render, [&global, options] { return run_render(global, *options); }};
}

} // namespace norvane::cli
