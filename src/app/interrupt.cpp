#include "app/interrupt.h"

#include <initializer_list>

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

extern "C" void onInterrupt(int signal) { interruptSignal = signal; }

}  // namespace

void catchInterrupts() {
#ifdef _WIN32
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#else
    // SA_RESTART: a write in progress (a full pipe) finishes, so no frame is cut.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}
