// A batch: the same work over many files, several at a time. Each file runs
// in a process of its own (forked, so the module stays loaded), which keeps
// the files apart: one that fails, or even crashes, does not stop the
// others, and no state of one run leaks into the next.
//
// What a job prints on standard output is held until it is done and then
// passed on in the order of the files, so the output of a batch does not
// depend on which file finished first. Messages on standard error go out
// as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane {

struct BatchFailure {
    std::size_t index = 0; // of the job
    std::string message;   // what the job threw, or how its process ended
};

struct BatchOptions {
    int jobs = 1;          // files worked on at a time (job_slot.h)
    bool progress = false; // files done and time left on stderr, if a terminal
    // The bytes the jobs alive at once may take together (0: no bound),
    // and what job i takes (graph_memory.h), asked in the batch's own
    // process before the job starts. A job waits while starting it would
    // take the sum past the bound; one that would pass it alone starts
    // when its turn comes, for its own check to refuse it.
    std::uint64_t memory = 0;
    std::function<std::uint64_t(std::size_t index)> job_memory;
};

// Processes at a time when none is asked for: the machine's cores.
int default_jobs();

// Runs job(i) for every i below `count`, options.jobs at a time and within
// options.memory, each in a child process. A job that has given its place up (job_slot.h) and only
// waits for the disk no longer counts, up to as many again. A job fails by
// throwing; the failures come back in the order of the jobs.
std::vector<BatchFailure> run_batch(std::size_t count, const BatchOptions &options,
                                    const std::function<void(std::size_t index)> &job);

// The output for `input` in a batch: in `directory` under the input's own
// file name, or `pattern` with "{name}" replaced by the input's file name
// without its extension.
std::string batch_output_name(const std::string &input, const std::string &directory, const std::string &pattern);

} // namespace norvane
