/*
 * Routes the stopping signals to one handler that only records the signal's number, leaving the
 * program to notice it and finish in order.
 */
#include "app/interrupt.h"

#include <initializer_list>

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

extern "C" void onInterrupt(int signal) { interruptSignal = signal; }

}  // namespace

void catchInterrupts(bool pipeToo) {
#ifdef _WIN32
    (void)pipeToo;
    for (int signal : {SIGINT, SIGTERM})
        if (std::signal(signal, onInterrupt) == SIG_IGN) std::signal(signal, SIG_IGN);
#else
    // SA_RESTART: a write in progress (a full pipe) finishes, so no frame is cut.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                       SIGXFSZ, SIGPIPE}) {
        if (signal == SIGPIPE && !pipeToo) continue;
        struct sigaction before {};
        // Asked with a null new action, which changes nothing, so an ignored signal is never
        // caught even for a moment.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}
