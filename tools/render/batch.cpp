#include "tools/render/batch.h"

#include "tools/render/core_share.h"
#include "tools/render/job_slot.h"
#include "tools/sound/output_file.h"

#include "engine/error.h"
#include "tools/render/progress_bar.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

namespace norvane {

namespace {

// A job's process and the unnamed files that hold its standard output and
// its failure message.
struct Running {
    pid_t pid = -1;
    int slot = -1;          // read end of the job's pipe (job_slot.h)
    bool computing = false; // holds one of the places
    std::FILE *out = nullptr;
    std::FILE *message = nullptr;
    bool finished = false;
    int status = 0;
    std::uint64_t memory = 0; // what it may take until it exits
};

std::string read_all(std::FILE *file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

[[noreturn]] void run_child(const std::function<void(std::size_t)> &job, std::size_t index, Running &slot) {
    std::fflush(stdout);
    ::dup2(::fileno(slot.out), STDOUT_FILENO);
    int code = 0;
    try {
        job(index);
    } catch (const std::exception &e) {
        std::fputs(e.what(), slot.message);
        code = 1;
    } catch (...) {
        std::fputs("failed", slot.message);
        code = 1;
    }
    std::fflush(nullptr);
    // Leaves at once: the parent's objects (its output files among them)
    // are the parent's to clean up.
    ::_exit(code);
}

// Forks the process of job `index`. Its end of the pipe tells the batch when
// its place is free (job_slot.h) and, closed by its exit, when it is done.
// A job ends with the batch: were the batch killed, its jobs would go on
// and replace their outputs after it had exited. The signal is SIGTERM, so
// that a handler can remove the job's temporary files, unless SIGTERM is
// ignored.
void end_with_parent(pid_t parent) {
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::prctl(PR_SET_PDEATHSIG, term.sa_handler == SIG_IGN ? SIGKILL : SIGTERM);
    // The batch may have ended before the request was made.
    if (::getppid() != parent) ::_exit(1);
}

void start_job(const std::function<void(std::size_t)> &job, std::size_t index, std::vector<Running> &jobs,
               std::size_t sharing) {
    Running &slot = jobs[index];
    slot.out = std::tmpfile();
    slot.message = std::tmpfile();
    if (!slot.out || !slot.message) throw Error(std::string("cannot make a temporary file: ") + std::strerror(errno));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error_number = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw Error(std::string("cannot start a process: ") + std::strerror(error_number));
    }
    if (pid == 0) {
        end_with_parent(parent);
        ::close(ends[0]);
        // The other jobs' read ends are the batch's alone: a job holding
        // one would keep that pipe open after the batch had gone.
        for (Running &other : jobs)
            if (&other != &slot && other.slot >= 0) {
                ::close(other.slot);
                other.slot = -1;
            }
        set_job_slot(ends[1]);
        set_before_disk_wait(release_job_slot);
        share_cores_with(static_cast<int>(sharing));
        run_child(job, index, slot);
    }
    // Only the child may hold the write end, or its exit would not end the
    // pipe (a later child would inherit it too).
    ::close(ends[1]);
    slot.pid = pid;
    slot.slot = ends[0];
    slot.computing = true;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error(std::string("cannot wait for a job: ") + std::strerror(errno));
    }
    return status;
}

std::string ending_of(int status) {
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "failed with exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

int default_jobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::vector<BatchFailure> run_batch(std::size_t count, const BatchOptions &options,
                                    const std::function<void(std::size_t)> &job) {
    std::vector<Running> jobs(count);
    std::vector<BatchFailure> failures;
    ProgressBar progress(count, 1.0, "files", options.progress);
    progress.check_clock_every(1);
    const auto limit = static_cast<std::size_t>(std::max(options.jobs, 1));
    // Jobs that only wait for the disk have given their place up; as many
    // again may wait so, which bounds the processes alive at once.
    const std::size_t alive_limit = 2 * limit;
    std::size_t next = 0, computing = 0, alive = 0, done = 0, printed = 0;
    // Counted until a job exits: one that only waits for the disk still
    // holds its graph.
    std::uint64_t memory_in_use = 0;
    std::vector<std::optional<std::uint64_t>> needs(count); // asked once a job
    const auto fits = [&](std::uint64_t need) {
        return options.memory == 0 || alive == 0 || need > options.memory || memory_in_use + need <= options.memory;
    };
    std::fflush(nullptr);
    std::vector<pollfd> watched;
    std::vector<std::size_t> watched_jobs;
    while (done < count) {
        while (computing < limit && alive < alive_limit && next < count) {
            if (!needs[next]) needs[next] = options.memory > 0 && options.job_memory ? options.job_memory(next) : 0;
            const std::uint64_t need = *needs[next];
            if (!fits(need)) break;
            start_job(job, next, jobs, std::min(limit, count));
            jobs[next].memory = need;
            memory_in_use += need;
            ++next;
            ++computing;
            ++alive;
        }
        watched.clear();
        watched_jobs.clear();
        for (std::size_t i = printed; i < next; ++i)
            if (jobs[i].slot >= 0) {
                watched.push_back({jobs[i].slot, POLLIN, 0});
                watched_jobs.push_back(i);
            }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("cannot wait for a job: ") + std::strerror(errno));
        }
        for (std::size_t w = 0; w < watched.size(); ++w) {
            if (watched[w].revents == 0) continue;
            Running &slot = jobs[watched_jobs[w]];
            char freed = 0;
            const ssize_t got = ::read(slot.slot, &freed, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                // Its place is free; it ends later.
                if (slot.computing) --computing;
                slot.computing = false;
                continue;
            }
            // The end of the pipe: the process has exited (or is exiting).
            ::close(slot.slot);
            slot.slot = -1;
            slot.status = wait_for(slot.pid);
            slot.finished = true;
            memory_in_use -= slot.memory;
            if (slot.computing) --computing;
            slot.computing = false;
            --alive;
            ++done;
        }
        progress.update(done);
        // Standard output in the order of the jobs.
        while (printed < count && jobs[printed].finished) {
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
    for (std::size_t at = name.find("{name}"); at != std::string::npos; at = name.find("{name}", at + stem.size()))
        name.replace(at, 6, stem);
    return name;
}

} // namespace norvane
