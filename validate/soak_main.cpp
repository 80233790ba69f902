// norvane-soak: a long offline render through every unit at once.
//
//   norvane-soak [--minutes M] [--seed N] [--block B] [--module PATH]
//
// Exits with status 1 when an output went non-finite or beyond its bound,
// a calculation function allocated, the pool use moved or memory leaked.
#include "soak.h"

#include "engine/module.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

std::string beside_this_program(const std::string &file) {
    const std::string directory = norvane::executable_directory();
    return directory.empty() ? file : directory + "/" + file;
}

} // namespace

int main(int argc, char **argv) {
    norvane::validate::SoakOptions options;
    options.module_path = beside_this_program(NORVANE_MODULE_FILE);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "usage: norvane-soak [--minutes M] [--seed N] [--block B] [--module PATH]\n";
            return 2;
        }
        const char *value = argv[++i];
        if (arg == "--minutes")
            options.minutes = std::atof(value);
        else if (arg == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--block")
            options.block_size = std::atoi(value);
        else if (arg == "--module")
            options.module_path = value;
        else {
            std::cerr << "norvane-soak: bad argument '" << arg << "'\n";
            return 2;
        }
    }
    try {
        const auto result = norvane::validate::run_soak(options, [](const norvane::validate::SoakResult &r) {
            std::cout << "  " << r.audio_seconds / 60.0 << " min: peak " << r.peak_output << ", non-finite "
                      << r.non_finite << ", pool changes " << r.pool_changes << ", allocations "
                      << r.realtime_allocations << "\n"
                      << std::flush;
        });
        norvane::validate::print_soak(options, result, std::cout);
        return result.passed() ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "norvane-soak: " << e.what() << "\n";
        return 2;
    }
}
