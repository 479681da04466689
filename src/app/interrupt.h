// Stopping a render from outside: SIGINT, SIGTERM and SIGHUP only set a flag, and the
// playback loop ends at the next tick boundary, so the file is closed with a valid header
// holding every tick played.
#pragma once

#include <csignal>

// The signal that asked the render to stop, or 0.
extern volatile std::sig_atomic_t interruptSignal;

// Installs the handlers (renders only: an endless play on the device keeps the default
// actions).
void catchInterrupts();
