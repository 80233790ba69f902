#include "batch_options.h"

#include "tools/render/batch.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/sound/path_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace norvane::cli {

void add_batch_options(CLI::App &command, BatchOptionsText &options, bool with_output_dir) {
    if (with_output_dir)
        command
            .add_option("--output-dir", options.output_dir,
                        "with several inputs: write each output into DIR under its input's name (DIR is made if "
                        "it is not there; its parent must be)")
            ->type_name("DIR");
    command.add_option("-j,--jobs", options.jobs, "files processed at a time (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
}

bool is_batch(const BatchOptionsText &options, const std::string &output) {
    return !options.output_dir.empty() || output.find("{name}") != std::string::npos;
}

namespace {

// As batch tools do: the folder is made if it is not there, one level
// only (a misspelt parent is an error, not a new tree), with the mode a
// plain mkdir gives (the umask decides).
void make_output_dir(const std::string &dir) {
    if (::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && std::filesystem::is_directory(dir))) return;
    const int error = errno;
    const std::string at = "--output-dir " + dir + ": ";
    if (error == EEXIST) throw InputError(at + "exists and is not a directory");
    if (error == ENOENT) {
        std::filesystem::path path(dir);
        if (!path.has_filename()) path = path.parent_path(); // "out/"
        const std::string parent = path.parent_path().string();
        throw InputError(at + "cannot make it: no such directory " + (parent.empty() ? "." : parent) +
                         " (only the last level is made)");
    }
    throw InputError(at + "cannot make it: " + std::strerror(error));
}

} // namespace

int run_files(const std::vector<std::string> &inputs, const BatchOptionsText &options, const std::string &output,
              bool quiet, const std::function<void(const std::string &, const std::string &)> &one,
              const std::vector<std::string> &also_read,
              const std::function<void(const std::string &output)> &check_output, const BatchMemory &memory) {
    std::vector<std::string> outputs;
    if (!options.output_dir.empty() || !output.empty()) {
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
        std::vector<std::string> read = inputs;
        read.insert(read.end(), also_read.begin(), also_read.end());
        check_distinct_files(read, outputs);
        if (!options.output_dir.empty()) make_output_dir(options.output_dir);
        // A job would refuse its output only after the jobs before it had
        // done their work.
        if (check_output)
            for (const std::string &name : outputs) check_output(name);
    }
    BatchOptions batch;
    batch.jobs = options.jobs > 0 ? options.jobs : default_jobs();
    batch.progress = !quiet;
    if (memory.of_job) {
        batch.memory = memory.limit > 0 ? memory.limit : default_memory_limit();
        batch.job_memory = [&](std::size_t i) { return memory.of_job(inputs[i]); };
    }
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
