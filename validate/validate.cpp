/*
 * Runs the chosen units through series of generated configurations and gathers what was found.
 * validate() opens the module, picks the plans and divides the time, then calls validate_unit()
 * directly or inside forked processes held by Child. A child sends its progress through a pipe as
 * text lines, and the parent's poll loop turns them back into a UnitResult. print_report() prints
 * these results and their sum. A new Tally field has to be added to Tally::add(), tally_line() and
 * parse_tally() alike, and in the same place in the last two.
 */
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
    // The masks are united, not summed: a size covered by two units is one bit, while adding 4 and
    // 4 would turn bit 2 into bit 3.
    block_sizes |= o.block_sizes;
    buffer_sizes |= o.buffer_sizes;
    frame_sizes |= o.frame_sizes;
    wavelets |= o.wavelets;
    windows |= o.windows;
    hops |= o.hops;
}

bool ValidationResult::passed() const {
    // A run that validated no unit does not pass, even without an error.
    if (!errors.empty() || units.empty()) return false;
    for (const UnitResult &u : units)
        if (u.tally.failures != 0) return false;
    return true;
}

namespace {

using Heartbeat = std::function<void(const Config &, const Tally &, const std::vector<std::string> &)>;

// Gives the bit set for a power of two, which is the number itself: 512 yields bit 9, while 300,
// 2.5 and 0.5 yield 0 and so leave a mask unchanged.
std::uint64_t power_bit(double value) {
    // Written as a negation so that NaN is turned away too; the upper bound of 2^32 keeps the cast
    // below in range.
    if (!(value >= 1.0) || value > 4294967296.0) return 0;
    const auto n = static_cast<std::uint64_t>(value);
    return n == value && std::has_single_bit(n) ? std::uint64_t{1} << std::countr_zero(n) : 0;
}

// Records which points of the matrix a configuration covers.
void cover(Tally &t, const Config &c) {
    t.block_sizes |= power_bit(c.block_size);
    if (c.buffer_size >= 8) t.buffer_sizes |= power_bit(c.buffer_size);
    if (c.frame >= 8.0f && c.frame <= static_cast<float>(c.buffer_size)) t.frame_sizes |= power_bit(c.frame);
    // A frame of 0 is counted as a frame of the whole buffer.
    if (c.frame == 0.0f && c.buffer_size >= 8) t.frame_sizes |= power_bit(c.buffer_size);
    // The range test comes before the shift, which must stay below 64; fractional kinds are not
    // counted.
    if (c.wavelet >= 0.0f && c.wavelet <= 41.0f && c.wavelet == std::floor(c.wavelet))
        t.wavelets |= std::uint64_t{1} << static_cast<int>(c.wavelet);
    if (c.window >= -1.0f && c.window <= 1.0f && c.window == std::floor(c.window))
        t.windows |= std::uint64_t{1} << static_cast<int>(c.window + 1.0f);
    // A hop of 0.25 has the inverse 4, which is bit 2. Hops of 0.3, of 1/128 or not above 0 all
    // land in bit 7, the one for other fractions.
    const std::uint64_t inverse_hop = c.hop > 0.0f ? power_bit(1.0 / c.hop) : 0;
    t.hops |= inverse_hop != 0 && inverse_hop <= 64 ? inverse_hop : std::uint64_t{1} << 7;
}

// Runs configurations one after another in the calling process, from options.first on, until the
// count or the time is used up. The heartbeat may be empty; a child uses it to report to its
// parent.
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
    // Both limits count from options.first: with first 40 and 10 configurations the indices are 40
    // to 49.
    for (std::uint64_t index = options.first;; ++index) {
        if (options.configurations > 0) {
            if (index - options.first >= options.configurations) break;
        } else if (index - options.first >= minimum && Clock::now() - start >= budget) {
            break;
        }
        Config config = make_config(plan, options.seed, index, have_pipeline);
        config.threads = options.threads;
        // Remembers how many problems were known before this run, so that the second heartbeat
        // sends just the new ones.
        std::size_t reported = findings.problems().size();
        // Sent before the run, so that the parent can name this configuration if the run crashes
        // or stalls.
        if (heartbeat) heartbeat(config, result.tally, {});
        // A long configuration (large frames, small blocks) still running
        // when the unit's time is up stops a little after it.
        const auto deadline =
            options.configurations > 0 ? Clock::time_point::max() : start + budget + std::chrono::seconds(2);
        RunContext context{module, plan, have_pipeline, deadline};
        run_configuration(context, config, findings);
        // Marked after the run, so a configuration that kills the process does not count as
        // covered.
        cover(result.tally, config);
        if (heartbeat) {
            const auto &all = findings.problems();
            // With 3 problems before the run and 5 after it, this sends those at positions 3 and
            // 4.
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
    // The order of the fields is the format, since nothing in the line names them; parse_tally()
    // reads them in the same order.
    std::ostringstream line;
    line << "T " << t.configurations << ' ' << t.refused << ' ' << t.blocks << ' ' << t.inputs << ' ' << t.pool_faults
         << ' ' << t.realtime_allocations << ' ' << t.leaked_blocks << ' ' << t.non_finite << ' ' << t.failures << ' '
         << t.block_sizes << ' ' << t.buffer_sizes << ' ' << t.frame_sizes << ' ' << t.wavelets << ' ' << t.windows
         << ' ' << t.hops << '\n';
    return line.str();
}

// The caller has checked for the leading "T ", which substr(2) skips. Fields absent from a short
// line stay 0.
Tally parse_tally(const std::string &line) {
    Tally t;
    std::istringstream in(line.substr(2));
    in >> t.configurations >> t.refused >> t.blocks >> t.inputs >> t.pool_faults >> t.realtime_allocations >>
        t.leaked_blocks >> t.non_finite >> t.failures >> t.block_sizes >> t.buffer_sizes >> t.frame_sizes >>
        t.wavelets >> t.windows >> t.hops;
    return t;
}

// A pipe may take just part of the text, so writing goes on from where the last call stopped. An
// interrupted call is repeated; after another error the rest is dropped without a report to the
// caller.
void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Words a waitpid() status for the report. A child that exits with status 0 but never sent "E" is
// described here too, as having died with exit status 0.
std::string death_text(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *name = ::strsignal(sig);
        return "crashed with signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "died with exit status " + std::to_string(WEXITSTATUS(status));
    return "died";
}

// One unit's validation in a child process, so that a crash or a stall is
// reported against the configuration that caused it instead of ending the
// validator. The parent reads the child's report lines as they come.
class Child {
public:
    // Leaves either a running child with fd_ set, or a recorded failure with fd_ at -1. In the
    // second case the poll loop skips the child, and its result can be taken as it is.
    Child(const Module &module, const UnitPlan &plan, const ValidateOptions &options, double budget_seconds) {
        result_.unit = plan.name;
        int fds[2];
        if (::pipe(fds) != 0) {
            fail("cannot create a pipe for the child process");
            return;
        }
        // Text still in the stdio buffers would be copied by the fork and printed twice, once by
        // each process.
        std::fflush(nullptr);
        // The child works on the module the parent has already opened, through its copy of the
        // address space.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int out = fds[1];
            const UnitResult r =
                validate_unit(module, plan, options, budget_seconds,
                              [out](const Config &c, const Tally &t, const std::vector<std::string> &p) {
                                  // One record per heartbeat: configuration, totals, new problems.
                                  // A line break inside a description or a problem would split its
                                  // line, so these texts must have none.
                                  std::string text = "C " + c.describe() + "\n" + tally_line(t);
                                  for (const std::string &problem : p) text += "P " + problem + "\n";
                                  write_all(out, text);
                              });
            // "E" comes last, after the final totals; the parent takes an end of output without it
            // as a death.
            write_all(out, tally_line(r.tally) + "E\n");
            ::close(out);
            // _exit() runs no exit handlers or static destructors inherited from the parent and
            // flushes no stdio buffers, so they are flushed by hand.
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent has just closed its copy of the write end. While that was open, read() could
        // not report the end of the output, and a child forked later would inherit it.
        if (pid_ < 0) {
            ::close(fds[0]);
            fail("cannot start a child process");
            return;
        }
        fd_ = fds[0];
        // The stall time counts from the start, so a child that never reports is caught as well.
        last_heard_ = Clock::now();
    }

    bool running() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Clock::time_point last_heard() const { return last_heard_; }

    // Reads what the child wrote; at the end of its output, collects it.
    void read_some() {
        char chunk[4096];
        // Just one read per call: poll() has announced data or the end, so this one does not
        // block, but a second might, and would hold up the other children.
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        // 0 means that the write end is closed; read errors end the child's run in the same way.
        if (n <= 0) {
            reap(false);
            return;
        }
        last_heard_ = Clock::now();
        pending_.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // A read can end in the middle of a line. From "C a\nT 1" the first line is handled now,
        // and "T 1" waits in pending_ for the rest.
        while ((end = pending_.find('\n')) != std::string::npos) {
            // A T line replaces the tally, because the child sends running totals and not
            // differences.
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind("C ", 0) == 0)
                last_config_ = line.substr(2);
            else if (line.rfind("T ", 0) == 0)
                result_.tally = parse_tally(line);
            else if (line.rfind("P ", 0) == 0 && result_.problems.size() < Findings::kept_problems)
                result_.problems.push_back(line.substr(2));
            else if (line == "E")
                finished_ = true;
        }
    }

    // SIGKILL cannot be caught or ignored, so the wait in reap() ends even for a hung child. The
    // text is made first because reap() puts it in the report.
    void stall(double seconds) {
        ::kill(pid_, SIGKILL);
        std::ostringstream what;
        what << "stalled: nothing done for " << seconds << " s";
        stalled_ = what.str();
        reap(true);
    }

    // Moves the result out, so it is to be called once, after the child has been reaped.
    UnitResult take() { return std::move(result_); }

private:
    // Ends the parent's side for both a finished and a killed child: closing fd_ makes running()
    // false, and waiting keeps no zombie behind.
    void reap(bool stalled) {
        ::close(fd_);
        fd_ = -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (stalled || !finished_) {
            // Added on top of the last totals received. No T line can overwrite it, as the pipe is
            // closed by now.
            ++result_.tally.failures;
            const std::string what = stalled ? stalled_ : death_text(status);
            // Put in front, since print_report() shows just the first few problems of a unit. The
            // brackets hold the last configuration announced, or nothing if the child died before
            // its first C line.
            result_.problems.insert(result_.problems.begin(), result_.unit + ": " + what + " [" + last_config_ + "]");
        }
    }

    void fail(const std::string &what) {
        ++result_.tally.failures;
        result_.problems.push_back(result_.unit + ": " + what);
    }

    UnitResult result_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_, last_config_, stalled_;
    bool finished_ = false;
    Clock::time_point last_heard_;
};

// Runs the units in child processes, up to `jobs` at a time, and returns
// their results in the order of `plans`.
std::vector<UnitResult> validate_isolated(const Module &module, const std::vector<const UnitPlan *> &plans,
                                          const ValidateOptions &options, double budget_seconds) {
    // One slot per plan, null until its child starts; this keeps the results in the order of the
    // plans, whichever child ends first.
    std::vector<std::unique_ptr<Child>> children(plans.size());
    std::size_t next = 0;
    const auto stall = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.stall_seconds));
    const std::size_t jobs = std::max<std::size_t>(options.jobs, 1);
    for (;;) {
        // Built anew in each pass, as children come and go. polled[i] must stay the owner of
        // fds[i].
        std::vector<pollfd> fds;
        std::vector<Child *> polled;
        for (auto &c : children)
            if (c && c->running()) {
                fds.push_back({c->fd(), POLLIN, 0});
                polled.push_back(c.get());
            }
        // Fills the free places. With 3 units and 2 jobs the third starts once one of the first
        // two is reaped. A child that could not start takes no place, and the loop moves on to the
        // next plan.
        while (fds.size() < jobs && next < plans.size()) {
            children[next] = std::make_unique<Child>(module, *plans[next], options, budget_seconds);
            if (children[next]->running()) {
                fds.push_back({children[next]->fd(), POLLIN, 0});
                polled.push_back(children[next].get());
            }
            ++next;
        }
        // Nothing to poll here means that all plans were started and all children have ended.
        if (fds.empty()) break;
        // The timeout of 250 ms lets the stall check below run even while no child writes.
        const int ready = ::poll(fds.data(), fds.size(), 250);
        if (ready < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP counts as readable, because read_some() must see the end of the output to
            // reap the child. Waiting output also goes before the stall check.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                polled[i]->read_some();
            else if (now - polled[i]->last_heard() > stall)
                polled[i]->stall(options.stall_seconds);
        }
    }
    std::vector<UnitResult> results;
    for (auto &c : children) results.push_back(c->take());
    return results;
}

int count_bits(std::uint64_t mask) { return std::popcount(mask); }

// Names the lowest and highest size in the mask: bits 3 and 6 give "8..64". Gaps do not show,
// which is why the report adds the count of bits.
std::string size_range(std::uint64_t mask) {
    // Without any bit set, the shifts below would go past the width of the type.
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
        // With no units in the result, passed() is false.
        result.errors.push_back(e.what());
        return result;
    }
    std::vector<const UnitPlan *> plans;
    if (options.units.empty()) {
        for (const UnitPlan &plan : unit_plans())
            if (module->find(plan.name)) plans.push_back(&plan);
        if (plans.empty()) result.errors.push_back(options.module_path + " registers none of the thirteen units");
    } else {
        // A wrong name is recorded but does not stop the others from running. A name given twice
        // is validated twice.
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
    // With `jobs` units running side by side the units go in rounds, and
    // each gets an equal share of `seconds` per round.
    const std::size_t jobs = options.isolate ? std::max<std::size_t>(options.jobs, 1) : 1;
    // Rounded up: 13 units with 4 jobs need (13 + 3) / 4 = 4 rounds, so 30 s give each unit 7.5 s.
    // Without plans there are no rounds, and the budget is set to 0 instead of dividing by them.
    const std::size_t rounds = (plans.size() + jobs - 1) / jobs;
    const double budget = rounds == 0 ? 0.0 : options.seconds / static_cast<double>(rounds);
    if (options.isolate) {
        result.units = validate_isolated(*module, plans, options, budget);
    } else {
        // The empty heartbeat is skipped by validate_unit(), as the results come back directly.
        for (const UnitPlan *plan : plans) result.units.push_back(validate_unit(*module, *plan, options, budget, {}));
    }
    return result;
}

void print_report(const ValidationResult &result, std::ostream &out) {
    const std::array<const char *, 10> heads{"unit",      "configs",   "refused", "blocks",     "inputs",
                                             "pool faults", "rt allocs", "leaks",   "non-finite", "failures"};
    const std::array<int, 10> widths{16, 8, 8, 11, 11, 12, 10, 7, 11, 9};
    auto row = [&](const std::string &name, const Tally &t) {
        out << std::left << std::setw(widths[0]) << name << std::right;
        // Must follow the order of heads from its second entry on; the name takes the first width,
        // hence widths[i + 1].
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
    // The sum is made even for a single unit, because the matrix and the last line use it; just
    // its row is left out.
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
        // The rest is counted from the tally, since the list of problems is capped: 10 failures
        // with 3 shown leave 7 more.
        if (u.tally.failures > shown && !u.problems.empty())
            out << "  " << u.unit << ": " << u.tally.failures - std::min(shown, u.problems.size())
                << " more fault(s)\n";
    }
    // The verdict also looks at the errors, so an unknown unit name gives FAIL with 0 faults.
    out << (result.passed() ? "PASS" : "FAIL") << ": " << all.failures << " fault(s) in " << all.configurations
        << " configurations, " << all.blocks << " blocks\n";
}

int run_validation(const ValidateOptions &options, std::ostream &report) {
    const ValidationResult result = validate(options);
    print_report(result, report);
    return result.passed() ? 0 : 1;
}

} // namespace norvane::validate
