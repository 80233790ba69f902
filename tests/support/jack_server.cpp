/*
 * Starts, watches and ends child processes for the live tests: a jackd with the dummy driver, and
 * a program whose output is collected through a pipe. Both are forked with their argument arrays
 * already built, and both ask for SIGTERM if the parent dies. Once a child has been waited for,
 * pid_ or status_ records it, so later calls send no signal to a process id the system may have
 * given to another process.
 */
#include "jack_server.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace norvane::test {

namespace {

using Clock = std::chrono::steady_clock;

void quiet_jack(const char *) {}
void print_jack(const char *text) { std::fprintf(stderr, "%s\n", text); }

// Waits for `pid` to end within `timeout_ms`; its status, or -1.
int reap(pid_t pid, int timeout_ms) {
    // waitpid has no timeout of its own, so the child is polled every 10 ms against a steady
    // clock.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A child ended by SIGTERM (15) gives 143, as a shell would report it.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A failed waitpid, as for a child already reaped, gives -1 just like a timeout.
        if (done < 0 || Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The pointers lead into the strings of `args`, which must stay alive and unchanged until exec.
// exec needs the null at the end.
std::vector<char *> argv_of(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

bool realtime_scheduling_permitted() {
    // Tried in a child so that the test process keeps its own scheduling policy.
    const pid_t child = ::fork();
    if (child == 0) {
        sched_param priority{};
        priority.sched_priority = 1;
        ::_exit(::sched_setscheduler(0, SCHED_FIFO, &priority) == 0 ? 0 : 1);
    }
    return child > 0 && reap(child, 5000) == 0;
}

JackServer::JackServer(int period, int rate) {
    static int started = 0;
    // The process id keeps parallel test runs apart, the counter keeps servers within one process
    // apart.
    name_ = "norvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(started++);
    log_path_ = "/tmp/" + name_ + ".log";
    realtime_ = realtime_scheduling_permitted();

    std::vector<std::string> args{"jackd"};
    // Server options must come before "-d dummy"; what follows it, here -r and -p, is read by the
    // driver.
    if (!realtime_) args.push_back("--no-realtime");
    for (const char *arg : {"-n", name_.c_str(), "-d", "dummy"}) args.emplace_back(arg);
    for (const std::string &arg : {std::string("-r"), std::to_string(rate), std::string("-p"), std::to_string(period)})
        args.push_back(arg);

    // Everything the child needs is made before the fork: other threads of
    // this process may hold the allocator's lock at that moment.
    std::vector<char *> argv = argv_of(args);
    // Close-on-exec drops this descriptor in jackd, while the dup2 copies on stdout and stderr
    // stay open.
    const int log_file = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_file < 0) throw std::runtime_error("cannot write " + log_path_);
    // The death signal set in the child is tied to the thread that forks, so a server started from
    // a short-lived thread ends with that thread.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork to start jackd");
    if (pid_ == 0) {
        // A test that dies does not leave its server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(log_file, STDOUT_FILENO);
        ::dup2(log_file, STDERR_FILENO);
        ::execvp("jackd", argv.data());
        // Reached only when exec fails; the message goes to the log file.
        const char failed[] = "cannot run jackd\n";
        (void)::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    ::close(log_file);

    // libjack complains on every attempt made before the server is up.
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    bool ready = false;
    while (!ready && Clock::now() < deadline) {
        int status = 0;
        // A jackd that has already exited ends the wait at once instead of after 15 seconds.
        // Clearing pid_ keeps stop() from signalling a reaped process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        jack_status_t open_status{};
        // Without JackNoStartServer, libjack could start a server itself and the probe would not
        // prove that this one is up.
        const auto flags = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        if (jack_client_t *probe = jack_client_open("probe", flags, &open_status, name_.c_str())) {
            jack_client_close(probe);
            ready = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    jack_set_error_function(print_jack);
    jack_set_info_function(print_jack);
    if (!ready) {
        // The log is read before stop() deletes its file. stop() is called by hand because the
        // destructor does not run when a constructor throws.
        const std::string text = log();
        stop();
        throw std::runtime_error("jackd " + name_ + " did not come up; its output:\n" + text);
    }
}

JackServer::~JackServer() { stop(); }

std::string JackServer::log() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void JackServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (reap(pid_, 5000) < 0) {
            ::kill(pid_, SIGKILL);
            reap(pid_, 5000);
        }
        // Makes a second call, such as the destructor's after an explicit stop(), skip the
        // signals.
        pid_ = -1;
    }
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv) {
    // exec takes writable char pointers, so they point into a copy of the caller's strings.
    std::vector<std::string> args = argv;
    std::vector<char *> pointers = argv_of(args);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::execv(pointers[0], pointers.data());
        const char failed[] = "cannot run the program\n";
        (void)::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    ::close(ends[1]);
    // With the parent's write end closed, the pipe reports end of output once no process holds the
    // other end.
    pipe_ = ends[0];
    ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(pid_, 5000);
    }
    ::close(pipe_);
}

// Makes one read of at most 4096 bytes; false means timeout, end of output or an error alike.
bool ChildProcess::read_some(int timeout_ms) {
    pollfd wait{pipe_, POLLIN, 0};
    if (::poll(&wait, 1, timeout_ms) <= 0) return false;
    char data[4096];
    const ssize_t got = ::read(pipe_, data, sizeof data);
    if (got <= 0) return false;
    output_.append(data, static_cast<std::size_t>(got));
    return true;
}

bool ChildProcess::wait_for(const std::string &text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches everything read so far, so text that arrived during an earlier call matches at
    // once.
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // End of output (the child has gone) shows as a readable pipe that
        // gives nothing.
        if (!read_some(static_cast<int>(left)) && status_ < 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // The child may have written just before it ended, so the pipe is emptied before
                // the last search.
                while (read_some(0)) {
                }
                return output_.find(text) != std::string::npos;
            }
        }
    }
    return true;
}

void ChildProcess::signal(int number) {
    if (status_ < 0 && pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::wait_exit(int timeout_ms) {
    // A child can be reaped only once, so repeated calls answer from the stored status.
    if (status_ >= 0) return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        // Reading while waiting keeps the child from blocking on a full pipe and never exiting.
        read_some(20);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            while (read_some(0)) {
            }
            return status_;
        }
    }
    ::kill(pid_, SIGKILL);
    reap(pid_, 5000);
    // This call returns -1, but later ones return the stored 128 + 9 = 137, and signal() and the
    // destructor leave the process id alone.
    status_ = 128 + SIGKILL;
    return -1;
}

} // namespace norvane::test
