#include "validate.h"

#include "config.h"
#include "rig.h"
#include "runner.h"
#include "unit_plans.h"

#include "engine/messages.h"
#include "engine/module.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace norvane::validate {

void Tally::add(const Tally &o) {
    configurations += o.configurations;
    refused += o.refused;
    blocks += o.blocks;
    inputs += o.inputs;
    pool_faults += o.pool_faults;
    realtime_allocations += o.realtime_allocations;
    leaked_blocks += o.leaked_blocks;
    non_finite += o.non_finite;
    failures += o.failures;
    block_sizes |= o.block_sizes;
    buffer_sizes |= o.buffer_sizes;
    frame_sizes |= o.frame_sizes;
    wavelets |= o.wavelets;
    windows |= o.windows;
    hops |= o.hops;
}

bool ValidationResult::passed() const {
    if (!errors.empty() || units.empty()) return false;
    for (const UnitResult &u : units)
        if (u.tally.failures != 0) return false;
    return true;
}

namespace {

using Heartbeat = std::function<void(const Config &, const Tally &, const std::vector<std::string> &)>;

std::uint64_t power_bit(double value) {
    if (!(value >= 1.0) || value > 4294967296.0) return 0;
    const auto n = static_cast<std::uint64_t>(value);
    return n == value && std::has_single_bit(n) ? std::uint64_t{1} << std::countr_zero(n) : 0;
}

// Records which points of the matrix a configuration covers.
void cover(Tally &t, const Config &c) {
    t.block_sizes |= power_bit(c.block_size);
    if (c.buffer_size >= 8) t.buffer_sizes |= power_bit(c.buffer_size);
    if (c.frame >= 8.0f && c.frame <= static_cast<float>(c.buffer_size)) t.frame_sizes |= power_bit(c.frame);
    if (c.frame == 0.0f && c.buffer_size >= 8) t.frame_sizes |= power_bit(c.buffer_size);
    if (c.wavelet >= 0.0f && c.wavelet <= 41.0f && c.wavelet == std::floor(c.wavelet))
        t.wavelets |= std::uint64_t{1} << static_cast<int>(c.wavelet);
    if (c.window >= -1.0f && c.window <= 1.0f && c.window == std::floor(c.window))
        t.windows |= std::uint64_t{1} << static_cast<int>(c.window + 1.0f);
    const std::uint64_t inverse_hop = c.hop > 0.0f ? power_bit(1.0 / c.hop) : 0;
    t.hops |= inverse_hop != 0 && inverse_hop <= 64 ? inverse_hop : std::uint64_t{1} << 7;
}

UnitResult validate_unit(const Module &module, const UnitPlan &plan, const ValidateOptions &options,
                         double budget_seconds, const Heartbeat &heartbeat) {
    UnitResult result;
    result.unit = plan.name;
    Findings findings(plan.name, result.tally);
    const bool have_pipeline = module.find("DWT") && module.find("IDWT");
    const auto start = Clock::now();
    const auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget_seconds));
    // Every block size at least once, whatever the budget.
    constexpr std::uint64_t minimum = 8;
    // Units print their refusals; they are expected here and counted, not shown.
    const MessageSink previous = set_message_sink([](std::string_view) {});
    for (std::uint64_t index = 0;; ++index) {
        if (options.configurations > 0) {
            if (index >= options.configurations) break;
        } else if (index >= minimum && Clock::now() - start >= budget) {
            break;
        }
        const Config config = make_config(plan, options.seed, index, have_pipeline);
        std::size_t reported = findings.problems().size();
        if (heartbeat) heartbeat(config, result.tally, {});
        RunContext context{module, plan, have_pipeline, Clock::now() + budget + std::chrono::seconds(5)};
        run_configuration(context, config, findings);
        cover(result.tally, config);
        if (heartbeat) {
            const auto &all = findings.problems();
            heartbeat(config, result.tally, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(reported), all.end()));
        }
    }
    set_message_sink(previous);
    result.problems = findings.take_problems();
    return result;
}

// The child's reports to the parent, one line each:
//   C <configuration>   starting it
//   T <counts...>       the unit's totals so far
//   P <problem>         a fault found
//   E                   finished
std::string tally_line(const Tally &t) {
    std::ostringstream line;
    line << "T " << t.configurations << ' ' << t.refused << ' ' << t.blocks << ' ' << t.inputs << ' ' << t.pool_faults
         << ' ' << t.realtime_allocations << ' ' << t.leaked_blocks << ' ' << t.non_finite << ' ' << t.failures << ' '
         << t.block_sizes << ' ' << t.buffer_sizes << ' ' << t.frame_sizes << ' ' << t.wavelets << ' ' << t.windows
         << ' ' << t.hops << '\n';
    return line.str();
}

Tally parse_tally(const std::string &line) {
    Tally t;
    std::istringstream in(line.substr(2));
    in >> t.configurations >> t.refused >> t.blocks >> t.inputs >> t.pool_faults >> t.realtime_allocations >>
        t.leaked_blocks >> t.non_finite >> t.failures >> t.block_sizes >> t.buffer_sizes >> t.frame_sizes >>
        t.wavelets >> t.windows >> t.hops;
    return t;
}

void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string death_text(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *name = ::strsignal(sig);
        return "crashed with signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "died with exit status " + std::to_string(WEXITSTATUS(status));
    return "died";
}

// Runs one unit's validation in a child process, so that a crash or a
// stall is reported against the configuration that caused it instead of
// ending the validator.
UnitResult validate_isolated(const Module &module, const UnitPlan &plan, const ValidateOptions &options,
                             double budget_seconds) {
    UnitResult result;
    result.unit = plan.name;
    int fds[2];
    if (::pipe(fds) != 0) {
        ++result.tally.failures;
        result.problems.push_back(plan.name + ": cannot create a pipe for the child process");
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        const UnitResult r = validate_unit(module, plan, options, budget_seconds,
                                           [out](const Config &c, const Tally &t, const std::vector<std::string> &p) {
                                               std::string text = "C " + c.describe() + "\n" + tally_line(t);
                                               for (const std::string &problem : p) text += "P " + problem + "\n";
                                               write_all(out, text);
                                           });
        write_all(out, tally_line(r.tally) + "E\n");
        ::close(out);
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        ++result.tally.failures;
        result.problems.push_back(plan.name + ": cannot start a child process");
        return result;
    }

    std::string pending, last_config;
    bool finished = false, stalled = false;
    char chunk[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(options.stall_seconds * 1000.0));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            stalled = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("C ", 0) == 0) last_config = line.substr(2);
            else if (line.rfind("T ", 0) == 0) result.tally = parse_tally(line);
            else if (line.rfind("P ", 0) == 0 && result.problems.size() < Findings::kept_problems)
                result.problems.push_back(line.substr(2));
            else if (line == "E") finished = true;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stalled || !finished) {
        ++result.tally.failures;
        const std::string what = stalled ? "stalled: nothing done for " + std::to_string(options.stall_seconds) + " s"
                                         : death_text(status);
        result.problems.insert(result.problems.begin(), plan.name + ": " + what + " [" + last_config + "]");
    }
    return result;
}

int count_bits(std::uint64_t mask) { return std::popcount(mask); }

std::string size_range(std::uint64_t mask) {
    if (!mask) return "none";
    const int low = std::countr_zero(mask);
    const int high = 63 - std::countl_zero(mask);
    return std::to_string(std::uint64_t{1} << low) + ".." + std::to_string(std::uint64_t{1} << high);
}

} // namespace

ValidationResult validate(const ValidateOptions &options) {
    ValidationResult result;
    std::unique_ptr<Module> module;
    try {
        module = Module::open(options.module_path);
    } catch (const std::exception &e) {
        result.errors.push_back(e.what());
        return result;
    }
    std::vector<const UnitPlan *> plans;
    if (options.units.empty()) {
        for (const UnitPlan &plan : unit_plans())
            if (module->find(plan.name)) plans.push_back(&plan);
        if (plans.empty()) result.errors.push_back(options.module_path + " registers none of the thirteen units");
    } else {
        for (const std::string &name : options.units) {
            const UnitPlan *plan = find_plan(name);
            if (!plan)
                result.errors.push_back("unknown unit '" + name + "'");
            else if (!module->find(name))
                result.errors.push_back(options.module_path + " does not register " + name);
            else
                plans.push_back(plan);
        }
    }
    const double budget = plans.empty() ? 0.0 : options.seconds / static_cast<double>(plans.size());
    for (const UnitPlan *plan : plans)
        result.units.push_back(options.isolate ? validate_isolated(*module, *plan, options, budget)
                                               : validate_unit(*module, *plan, options, budget, {}));
    return result;
}

void print_report(const ValidationResult &result, std::ostream &out) {
    const std::array<const char *, 10> heads{"unit",      "configs",   "refused", "blocks",     "inputs",
                                             "pool faults", "rt allocs", "leaks",   "non-finite", "failures"};
    const std::array<int, 10> widths{16, 8, 8, 11, 11, 12, 10, 7, 11, 9};
    auto row = [&](const std::string &name, const Tally &t) {
        out << std::left << std::setw(widths[0]) << name << std::right;
        const std::array<std::uint64_t, 9> values{t.configurations, t.refused,  t.blocks,     t.inputs,  t.pool_faults,
                                                  t.realtime_allocations, t.leaked_blocks, t.non_finite, t.failures};
        for (std::size_t i = 0; i < values.size(); ++i) out << std::setw(widths[i + 1]) << values[i];
        out << '\n';
    };
    for (std::size_t i = 0; i < heads.size(); ++i)
        out << (i == 0 ? std::left : std::right) << std::setw(widths[i]) << heads[i];
    out << std::right << '\n';
    Tally all;
    for (const UnitResult &u : result.units) {
        row(u.unit, u.tally);
        all.add(u.tally);
    }
    if (result.units.size() > 1) row("all", all);
    out << "matrix: block sizes " << size_range(all.block_sizes) << " (" << count_bits(all.block_sizes)
        << "), buffer sizes " << size_range(all.buffer_sizes) << " (" << count_bits(all.buffer_sizes)
        << "), frame sizes " << size_range(all.frame_sizes) << " (" << count_bits(all.frame_sizes)
        << "), wavelet kinds " << count_bits(all.wavelets) << " of 42, windows " << count_bits(all.windows)
        << " of 3, hop fractions " << count_bits(all.hops) << " of 8\n";
    for (const std::string &e : result.errors) out << "error: " << e << '\n';
    // The first three of each unit; the rest differ mostly in the block.
    constexpr std::size_t shown = 3;
    bool heading = false;
    for (const UnitResult &u : result.units) {
        for (std::size_t i = 0; i < u.problems.size() && i < shown; ++i) {
            if (!heading) out << "faults (the first few of each unit):\n";
            heading = true;
            out << "  " << u.problems[i] << '\n';
        }
        if (u.tally.failures > shown && !u.problems.empty())
            out << "  " << u.unit << ": " << u.tally.failures - std::min(shown, u.problems.size())
                << " more fault(s)\n";
    }
    out << (result.passed() ? "PASS" : "FAIL") << ": " << all.failures << " fault(s) in " << all.configurations
        << " configurations, " << all.blocks << " blocks\n";
}

int run_validation(const ValidateOptions &options, std::ostream &report) {
    const ValidationResult result = validate(options);
    print_report(result, report);
    return result.passed() ? 0 : 1;
}

} // namespace norvane::validate
