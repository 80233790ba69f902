#include "batch_options.h"

#include "tools/render/batch.h"
#include "tools/graph/input_error.h"
#include "tools/sound/path_identity.h"

#include <cstdio>
#include <filesystem>

namespace norvane::cli {

void add_batch_options(CLI::App &command, BatchOptionsText &options, bool with_output_dir) {
    if (with_output_dir)
        command
            .add_option("--output-dir", options.output_dir,
                        "with several inputs: write each output into DIR under its input's name")
            ->type_name("DIR");
    command.add_option("-j,--jobs", options.jobs, "files processed at a time (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
}

bool is_batch(const BatchOptionsText &options, const std::string &output) {
    return !options.output_dir.empty() || output.find("{name}") != std::string::npos;
}

int run_files(const std::vector<std::string> &inputs, const BatchOptionsText &options, const std::string &output,
              bool quiet, const std::function<void(const std::string &, const std::string &)> &one) {
    std::vector<std::string> outputs;
    if (!options.output_dir.empty() || !output.empty()) {
        if (!options.output_dir.empty() && !std::filesystem::is_directory(options.output_dir))
            throw InputError("--output-dir " + options.output_dir + ": no such directory");
        for (const std::string &input : inputs) {
            if (input == "-") throw InputError("-: standard input cannot be one of several inputs");
            outputs.push_back(batch_output_name(input, options.output_dir, output));
        }
        // Two inputs of one name would write one output twice.
        for (std::size_t i = 0; i < outputs.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (outputs[i] == outputs[j])
                    throw InputError(inputs[j] + " and " + inputs[i] + " would both be written to " + outputs[i]);
        // Nor may any output be one of the batch's inputs (by any name).
        check_distinct_files(inputs, outputs);
    }
    BatchOptions batch;
    batch.jobs = options.jobs > 0 ? options.jobs : default_jobs();
    batch.progress = !quiet;
    const std::vector<BatchFailure> failures = run_batch(inputs.size(), batch, [&](std::size_t i) {
        one(inputs[i], outputs.empty() ? std::string() : outputs[i]);
    });
    // Most messages name the file already.
    for (const BatchFailure &failure : failures) {
        const std::string &input = inputs[failure.index];
        const bool named = failure.message.compare(0, input.size() + 1, input + ":") == 0;
        std::fprintf(stderr, "norvane: %s%s\n", named ? "" : (input + ": ").c_str(), failure.message.c_str());
    }
    if (!failures.empty() && inputs.size() > 1)
        std::fprintf(stderr, "norvane: %zu of %zu files failed\n", failures.size(), inputs.size());
    return failures.empty() ? 0 : 1;
}

} // namespace norvane::cli
