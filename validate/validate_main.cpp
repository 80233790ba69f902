// norvane-validate: every unit of the module through the validator.
//
//   norvane-validate [--seconds S] [--seed N] [--unit NAME]... [--configs N]
//                    [--from I] [--jobs J] [--module PATH] [--in-process] [--stall S] [--threads T]
//
// Prints a table per unit and exits with status 1 on any fault.
#include "validate.h"

#include "engine/module.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The stream is a parameter because requested help goes to standard output and help after a bad
// argument to standard error.
void usage(std::ostream &out) {
    out << "usage: norvane-validate [--seconds S] [--seed N] [--unit NAME]... [--configs N]\n"
           "                        [--from I] [--jobs J] [--module PATH] [--in-process] [--stall S] [--threads T]\n"
           "  --seconds S    time for all units together (default 30)\n"
           "  --seed N       seed of the configurations drawn (default 1)\n"
           "  --unit NAME    validate only this unit (may be repeated)\n"
           "  --configs N    exactly N configurations per unit, whatever the time\n"
           "  --from I       start at configuration I (the #I of a fault's report)\n"
           "  --jobs J       validate J units at once, each in its own process (default 1)\n"
           "  --module PATH  the module file (default: the one beside this program)\n"
           "  --in-process   run every unit in this process (a crash ends the run)\n"
           "  --stall S      a unit that does nothing for S seconds has stalled (default 60)\n"
           "  --threads T    run every graph on T threads, with T - 1 companion chains of the\n"
           "                 unit beside it on buffers of their own (default 1)\n";
}

std::string beside_this_program(const std::string &file) {
    const std::string directory = norvane::executable_directory();
    // Without a known directory the bare file name is kept; joining it to an empty one would point
    // into the root directory.
    return directory.empty() ? file : directory + "/" + file;
}

// The whole text must be a number: "30" and "1e3" pass, "30s" and the empty string do not. NaN
// parses, but then fails the range tests in main().
bool parse_number(const char *text, double &value) {
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char **argv) {
    norvane::validate::ValidateOptions options;
    // Set before the arguments are read, so that --module can replace it.
    options.module_path = beside_this_program(NORVANE_MODULE_FILE);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not take it for an option; each branch may
        // call it just once. As && stops early, it runs only after the name has matched. A missing
        // value ends the program with status 2.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::cerr << "norvane-validate: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // Filled by the condition of the branch that matches. When the parse or the range test
        // fails, the remaining names do not match either, and the argument ends up in the last
        // branch as a bad one.
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--seconds" && parse_number(value(), number) && number >= 0) {
            options.seconds = number;
        } else if (arg == "--seed" && parse_number(value(), number) && number >= 0) {
            // The number has passed through a double: whole values are exact up to 2^53, and a
            // fraction is cut off, so 1.9 becomes 1.
            options.seed = static_cast<std::uint64_t>(number);
        } else if (arg == "--configs" && parse_number(value(), number) && number >= 1) {
            // At least 1 is asked for, because 0 in the options means that time sets the limit.
            options.configurations = static_cast<std::uint64_t>(number);
        } else if (arg == "--from" && parse_number(value(), number) && number >= 0) {
            options.first = static_cast<std::uint64_t>(number);
        } else if (arg == "--jobs" && parse_number(value(), number) && number >= 1) {
            options.jobs = static_cast<std::size_t>(number);
        } else if (arg == "--threads" && parse_number(value(), number) && number >= 1 && number <= 64) {
            options.threads = static_cast<int>(number);
        } else if (arg == "--stall" && parse_number(value(), number) && number > 0) {
            options.stall_seconds = number;
        } else if (arg == "--unit") {
            options.units.emplace_back(value());
        } else if (arg == "--module") {
            options.module_path = value();
        } else if (arg == "--in-process") {
            // Units then run one after another, and validate() ignores --jobs when it divides the
            // time.
            options.isolate = false;
        } else {
            std::cerr << "norvane-validate: bad argument '" << arg << "'\n";
            usage(std::cerr);
            // Status 2 sets a usage error apart from status 1, which means the validation did not
            // pass.
            return 2;
        }
    }
    std::cout << "norvane-validate: " << options.module_path << ", seed " << options.seed;
    // Names the limit in force: once a count is given, the seconds are not used.
    if (options.configurations)
        std::cout << ", " << options.configurations << " configurations per unit\n";
    else
        std::cout << ", " << options.seconds << " s\n";
    return norvane::validate::run_validation(options, std::cout);
}
