/*
 * Runs jobs in forked child processes, up to a limit at a time, and replays their standard output
 * in job order whatever order they end in. Each child writes to temporary files of its own, opened
 * by the parent before the fork. The parent waits for any child, marks its slot finished, then
 * prints the finished slots that are next in line and collects their failures. A separate helper
 * forms output names from input names.
 */
#include "batch.h"

#include "core_share.h"

#include "engine/error.h"
#include "progress_bar.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

namespace norvane {

namespace {

// A job's process and the unnamed files that hold its standard output and
// its failure message.
struct Running {
    // Stays -1 until the job starts, so a slot still waiting cannot match a pid from waitpid().
    pid_t pid = -1;
    std::FILE *out = nullptr;
    std::FILE *message = nullptr;
    bool finished = false;
    int status = 0;
};

std::string read_all(std::FILE *file) {
    std::string text;
    // The child wrote through the same file offset, which now stands at the end of its text.
    std::rewind(file);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

[[noreturn]] void run_child(const std::function<void(std::size_t)> &job, std::size_t index, Running &slot) {
    // Text still buffered belongs to the old standard output and must leave before the descriptor
    // is switched.
    std::fflush(stdout);
    ::dup2(::fileno(slot.out), STDOUT_FILENO);
    int code = 0;
    try {
        // An exception that got past here would unwind into the child's copy of the parent's loop.
        job(index);
    } catch (const std::exception &e) {
        std::fputs(e.what(), slot.message);
        code = 1;
    } catch (...) {
        std::fputs("failed", slot.message);
        code = 1;
    }
    // _exit() does not flush stdio, so the output and the message would be lost without this.
    std::fflush(nullptr);
    // Leaves at once: the parent's objects (its output files among them)
    // are the parent's to clean up.
    ::_exit(code);
}

std::string ending_of(int status) {
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "failed with exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

// hardware_concurrency() may return 0 when the count is unknown.
int default_jobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::vector<BatchFailure> run_batch(std::size_t count, const BatchOptions &options,
                                    const std::function<void(std::size_t)> &job) {
    std::vector<Running> jobs(count);
    std::vector<BatchFailure> failures;
    ProgressBar progress(count, 1.0, "files", options.progress);
    progress.check_clock_every(1);
    const auto limit = static_cast<std::size_t>(std::max(options.jobs, 1));
    std::size_t next = 0, running = 0, done = 0, printed = 0;
    // Buffered text would otherwise be copied into each child by fork() and written more than
    // once.
    std::fflush(nullptr);
    while (done < count) {
        while (running < limit && next < count) {
            Running &slot = jobs[next];
            slot.out = std::tmpfile();
            slot.message = std::tmpfile();
            if (!slot.out || !slot.message) throw Error(std::string("cannot make a temporary file: ") + std::strerror(errno));
            const pid_t pid = ::fork();
            if (pid < 0) throw Error(std::string("cannot start a process: ") + std::strerror(errno));
            if (pid == 0) {
                // A limit of 8 with 3 jobs counts 3 processes, as no more can run together.
                share_cores_with(static_cast<int>(std::min(limit, count)));
                run_child(job, next, slot);
            }
            slot.pid = pid;
            ++next;
            ++running;
        }
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("cannot wait for a job: ") + std::strerror(errno));
        }
        const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const Running &r) { return r.pid == pid; });
        // waitpid(-1) also reports children that were not started here; they are not counted.
        if (found == jobs.end()) continue;
        found->finished = true;
        found->status = status;
        --running;
        ++done;
        progress.update(done);
        // Standard output in the order of the jobs.
        while (printed < count && jobs[printed].finished) {
            // If job 2 ends first, its text stays in its file until jobs 0 and 1 are printed, so
            // failures are listed in job order too.
            Running &slot = jobs[printed];
            const std::string text = read_all(slot.out);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            if (!(WIFEXITED(slot.status) && WEXITSTATUS(slot.status) == 0)) {
                std::string message = read_all(slot.message);
                if (message.empty()) message = ending_of(slot.status);
                failures.push_back({printed, message});
            }
            std::fclose(slot.out);
            std::fclose(slot.message);
            ++printed;
        }
    }
    return failures;
}

std::string batch_output_name(const std::string &input, const std::string &directory, const std::string &pattern) {
    const std::filesystem::path path(input);
    if (!directory.empty()) return (std::filesystem::path(directory) / path.filename()).string();
    std::string name = pattern;
    const std::string stem = path.stem().string();
    // The search goes on after the inserted stem, so a stem that itself contains "{name}" is not
    // expanded again. "take.wav" with "{name}.csv" gives "take.csv".
    for (std::size_t at = name.find("{name}"); at != std::string::npos; at = name.find("{name}", at + stem.size()))
        name.replace(at, 6, stem);
    return name;
}

} // namespace norvane
