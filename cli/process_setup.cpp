#include "process_setup.h"

#include "tools/sound/pending_temporaries.h"
#include "tools/sound/checked_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define NORVANE_UNDER_RTSAN 1
#endif
#endif

namespace norvane::cli {

namespace {

void remove_temporaries_and_reraise(int signal_number) {
#ifdef NORVANE_UNDER_RTSAN
    // The signal may land while a calculation function runs; what follows
    // is the process ending, not work of the audio path, which the
    // real-time sanitizer would otherwise report as a blocking call in it.
    __rtsan_disable();
#endif
    remove_pending_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

} // namespace

void open_closed_standard_descriptors() {
    // In order, so that each open takes the lowest free number: the one
    // that is closed. Standard input is opened for writing and standard
    // output for reading, so that a command asked to read or write data
    // there fails (the library checks) instead of finding nothing.
    const struct {
        int fd;
        int flags;
    } standard[] = {{STDIN_FILENO, O_WRONLY}, {STDOUT_FILENO, O_RDONLY}, {STDERR_FILENO, O_WRONLY}};
    for (const auto &s : standard) {
        if (::fcntl(s.fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int fd = ::open("/dev/null", s.flags);
        // Without a null device nothing better can be done than to stop.
        if (fd != s.fd) ::_exit(1);
    }
}

void install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_reraise;
    sigemptyset(&action.sa_mask);
    // Every signal whose default action ends the process, but those that
    // cannot be caught (SIGKILL, SIGSTOP) and those that report a fault in
    // the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), where
    // nothing more should run.
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                        SIGVTALRM, SIGPROF, SIGPOLL}) {
        struct sigaction current {};
        // One ignored when the command started (nohup, a shell's
        // background job) stays ignored: whoever started it asked for that.
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

int after_text(int status) {
    try {
        check_standard_output();
    } catch (const BrokenPipe &) {
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvane: %s\n", e.what());
        return 1;
    }
    return status;
}

} // namespace norvane::cli
