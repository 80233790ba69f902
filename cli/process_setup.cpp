#include "process_setup.h"

#include "tools/sound/pending_temporaries.h"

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
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(s, &action, nullptr);
}

} // namespace norvane::cli
