// Processes for the live tests: a private JACK server with the dummy
// driver, started for the test and ended by its process id, and a child
// program whose output is read as it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norvane::test {

// Whether this process may use real-time scheduling (SCHED_FIFO), found by
// trying it in a short-lived child.
bool realtime_scheduling_permitted();

class JackServer {
public:
    // Starts `jackd -n NAME -d dummy -r RATE -p PERIOD` under a name of its
    // own (real-time when permitted, else with --no-realtime) and waits until
    // it accepts clients. Throws std::runtime_error, with the server's log,
    // when it does not come up.
    explicit JackServer(int period = 256, int rate = 48000);
    ~JackServer();
    JackServer(const JackServer &) = delete;
    JackServer &operator=(const JackServer &) = delete;

    const std::string &name() const { return name_; }
    pid_t pid() const { return pid_; }
    bool realtime() const { return realtime_; }
    // What the server printed so far.
    std::string log() const;
    // Ends exactly this server: SIGTERM, then SIGKILL if it has not gone
    // within five seconds. Safe to repeat.
    void stop();

private:
    std::string name_;
    std::string log_path_;
    pid_t pid_ = -1;
    bool realtime_ = false;
};

class ChildProcess {
public:
    // Runs `argv` (argv[0] a path) with stdout and stderr read through a pipe.
    explicit ChildProcess(const std::vector<std::string> &argv);
    ~ChildProcess(); // kills the child if it still runs, and reaps it
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Reads output until it contains `text`; false when `timeout_ms` passes
    // or the child ends first.
    bool wait_for(const std::string &text, int timeout_ms);
    void signal(int number);
    // The exit status once the child has ended, or -1 when it has not ended
    // within `timeout_ms` (it is killed then). A child ended by a signal
    // gives 128 + the signal's number.
    int wait_exit(int timeout_ms);
    const std::string &output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    bool read_some(int timeout_ms);

    pid_t pid_ = -1;
    int pipe_ = -1;
    int status_ = -1;
    std::string output_;
};

} // namespace norvane::test
