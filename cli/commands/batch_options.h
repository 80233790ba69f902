// The options of the commands that take many files at once: where each
// output goes (--output-dir, or an output name with {name} in it) and how
// many files run at a time (--jobs).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane::cli {

struct BatchOptionsText {
    std::string output_dir;
    int jobs = 0; // 0: one per core
};

void add_batch_options(CLI::App &command, BatchOptionsText &options, bool with_output_dir);

// True when `output` names one output per input: --output-dir is given, or
// the name holds "{name}".
bool is_batch(const BatchOptionsText &options, const std::string &output);

// The memory the jobs that run at once may take together (--max-memory;
// 0: default_memory_limit()) and what the job of one input takes; without
// `of_job` the jobs are not weighed.
struct BatchMemory {
    std::uint64_t limit = 0;
    std::function<std::uint64_t(const std::string &input)> of_job;
};

// Runs `one(input, output)` for every input (the output name made for it,
// empty for commands that write no file) in parallel, and prints a line per
// failed file. Returns the exit status: 0, or 1 when any failed. Before the
// first job, no output may be an input or one of `also_read` (the graph
// file), and `check_output` (which throws InputError) is called for each.
int run_files(const std::vector<std::string> &inputs, const BatchOptionsText &options, const std::string &output,
              bool quiet, const std::function<void(const std::string &input, const std::string &output)> &one,
              const std::vector<std::string> &also_read = {},
              const std::function<void(const std::string &output)> &check_output = {},
              const BatchMemory &memory = {});

} // namespace norvane::cli
