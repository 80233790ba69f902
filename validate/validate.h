// The validator: every unit of a module through a matrix of block sizes,
// buffer sizes, frame sizes, hops, windows and wavelet kinds, with
// randomized and hostile inputs, host buffers changed under it, and its
// pool allocations refused in turn; graphs built and destroyed through the
// engine. It reports, per unit, what it ran and every fault it found:
// system allocations inside calculation functions, pool memory not
// returned, non-finite outputs where finite ones are due, broken chain
// values, crashes and stalls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace norvane::validate {

struct ValidateOptions {
    std::string module_path;         // the module file to validate
    double seconds = 30.0;           // for all units together; unused when `configurations` > 0
    std::uint64_t seed = 1;
    std::vector<std::string> units;  // empty: every known unit the module registers
    std::uint64_t configurations = 0; // > 0: exactly this many per unit, whatever the time
    bool isolate = true;             // run each unit in a child process, so a crash is reported
    std::size_t jobs = 1;            // child processes running at once (with isolate)
    std::uint64_t first = 0;         // index of the first configuration of each unit
    double stall_seconds = 60.0;     // a child that reports nothing this long has stalled
    // > 1: every graph runs on this many threads, with companion chains of
    // the unit beside the one under test, so that its parts run at once.
    int threads = 1;
};

// What one unit's validation ran and found.
struct Tally {
    std::uint64_t configurations = 0; // graphs built, run and destroyed
    std::uint64_t refused = 0;        // of them, set-ups the unit refused (DWT, IDWT)
    std::uint64_t blocks = 0;         // calculation blocks run
    std::uint64_t inputs = 0;         // input values applied (at construction and between blocks)
    std::uint64_t pool_faults = 0;    // runs with one pool allocation refused
    std::uint64_t realtime_allocations = 0; // system allocations inside calculation functions
    std::uint64_t leaked_blocks = 0;  // pool blocks still live after the graph was destroyed
    std::uint64_t non_finite = 0;     // blocks with a non-finite output where a finite one was due
    std::uint64_t failures = 0;       // every fault, those above included

    // The matrix covered, as bit sets: block sizes (bit k: 2^k), buffer
    // sizes and frame sizes (bit k: 2^k), wavelet kinds (bit k: kind k),
    // windows (bit k: kind k - 1, so -1, 0, 1), hop fractions (bit k:
    // 2^-k, and bit 7 for the others).
    std::uint64_t block_sizes = 0, buffer_sizes = 0, frame_sizes = 0, wavelets = 0, windows = 0, hops = 0;

    void add(const Tally &other);
};

struct UnitResult {
    std::string unit;
    Tally tally;
    std::vector<std::string> problems; // the first few faults, each naming its configuration
};

struct ValidationResult {
    std::vector<UnitResult> units;
    std::vector<std::string> errors; // problems outside any unit (module not loadable, unknown unit)
    bool passed() const;
};

ValidationResult validate(const ValidateOptions &options);
void print_report(const ValidationResult &result, std::ostream &out);
// Validates, prints the table and the problems, and returns the exit
// status: 0 when every unit passed, 1 otherwise.
int run_validation(const ValidateOptions &options, std::ostream &report);

} // namespace norvane::validate
