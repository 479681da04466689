// Stopping a render from outside: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU, SIGXFSZ and SIGPIPE only set a flag, and the playback loop ends at the
// next tick boundary, so the file is closed with a valid header holding every tick played
// (a file-size limit first makes the write fail, which ends the render the same way). A
// signal that was ignored when the program started (nohup, a background job) stays ignored.
#pragma once

#include <csignal>

// The signal that asked the render to stop, or 0.
extern volatile std::sig_atomic_t interruptSignal;

// Installs the handlers (renders only: an endless play on the device keeps the default
// actions). `pipeToo`: SIGPIPE as well; a raw stream on standard output leaves it alone, so
// a reader that goes away ends the program quietly, as it always did.
void catchInterrupts(bool pipeToo = true);
