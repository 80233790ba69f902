// norvane validate: every unit of the module through the validator (see
// validate/validate.h), with a table per unit and exit status 1 on any fault.
#include "command.h"

#include "tools/graph/module_locator.h"
#include "validate.h"

#include <iostream>
#include <sstream>

namespace norvane::cli {

namespace {

// Registers the validate subcommand and hands its settings to run_validation. The parser writes
// into one options object, which the returned callback reads only when main runs the chosen
// command, after parsing has ended. The callback copies the settings into a ValidateOptions and
// returns the validator's status, which becomes the exit status of the process.
struct ValidateCommandOptions {
    double seconds = 30.0;
    std::uint64_t seed = 1;
    std::vector<std::string> units;
    std::uint64_t configurations = 0;
    std::uint64_t first = 0;
    std::size_t jobs = 1;
    bool in_process = false;
    double stall_seconds = 60.0;
    int threads = 1;
};

} // namespace

Command add_validate_command(CLI::App &app, const GlobalOptions &global) {
    // Shared because both the parser's bindings to these fields and the callback outlive this
    // function; the callback's copy of the pointer keeps the fields alive. The global options are
    // held by reference instead, so the caller's object must outlive the command.
    auto options = std::make_shared<ValidateCommandOptions>();
    CLI::App *sub = app.add_subcommand(
        "validate", "Run every unit through random and hostile inputs, sizes, buffer changes and pool failures");
    // Zero is accepted here, while --stall must be above zero.
    sub->add_option("--seconds", options->seconds, "time for all units together (default 30)")
        ->check(finite_number)
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--seed", options->seed, "seed of the configurations drawn (default 1)");
    sub->add_option("--unit", options->units,
                    "validate only this unit: DWT, IDWT or a WT_ unit, as `norvane units` names them (repeat for more)")
        ->type_name("UNIT")
        ->check(unit_name);
    // The check applies only to a value given on the command line, so a 0 in this field can only
    // mean that the option was absent.
    sub->add_option("--configs", options->configurations, "exactly N configurations per unit, whatever the time")
        ->check(CLI::PositiveNumber);
    sub->add_option("--from", options->first, "start at configuration I (the #I of a fault's report)");
    sub->add_option("--jobs", options->jobs, "units validated at once, each in its own process (default 1)")
        ->check(CLI::PositiveNumber);
    sub->add_flag("--in-process", options->in_process, "run every unit in this process (a crash ends the run)");
    sub->add_option("--stall", options->stall_seconds, "a unit silent this many seconds has stalled (default 60)")
        ->check(finite_number)
        ->check(CLI::PositiveNumber);
    sub->add_option("--threads", options->threads,
                    "run every graph on T threads, with T - 1 companion chains of the unit beside it (default 1)")
        ->check(CLI::Range(1, 64));
    sub->footer(help_footer("Prints, per unit: configurations, refused set-ups, blocks, inputs applied, pool faults "
                            "injected, system allocations on the audio thread, pool blocks leaked, non-finite outputs "
                            "and failures; with -q only the verdict. Exit status 1 on any fault.",
                            {{"norvane validate --seconds 60 --jobs 4", "every unit for a minute, four at a time"},
                             {"norvane validate --unit WT_Freeze --seed 7 --from 112 --configs 1 --in-process",
                              "reproduce the fault reported as #112 of seed 7"}}));
    return {sub, [options, &global] {
                validate::ValidateOptions v;
                // Resolved here rather than at registration, since global.module is filled by
                // parsing or, failing that, from NORVANE_MODULE just before the command runs.
                v.module_path = locate_module(global.module);
                v.seconds = options->seconds;
                v.seed = options->seed;
                v.units = options->units;
                v.configurations = options->configurations;
                v.first = options->first;
                v.jobs = options->jobs;
                // The flag is the inverse of the setting: without --in-process, isolate is true.
                v.isolate = !options->in_process;
                v.stall_seconds = options->stall_seconds;
                v.threads = options->threads;
                if (!global.quiet) return validate::run_validation(v, std::cout);
                // Quiet: the table is kept back and only its verdict, the last line, shown.
                std::ostringstream report;
                const int status = validate::run_validation(v, report);
                // Trailing newlines must go first, or the last line found would be empty.
                std::string text = report.str();
                while (!text.empty() && text.back() == '\n') text.pop_back();
                // With "a\nb\n\n", the trimmed text is "a\nb", the newline is at 1 and substr(2)
                // gives "b". A report of one line has no newline left: npos + 1 wraps to 0 and the
                // whole text is printed.
                std::cout << text.substr(text.find_last_of('\n') + 1) << '\n';
                return status;
            }};
}

} // namespace norvane::cli
