#include "process_setup.h"

#include "tools/pending_temporaries.h"

#include <signal.h>

#include <initializer_list>

namespace norvane::cli {

namespace {

void remove_temporaries_and_reraise(int signal_number) {
    remove_pending_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

} // namespace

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

} // namespace norvane::cli
