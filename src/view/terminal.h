// The terminal of an interactive run: keys read raw from standard input (no echo, no line
// editing, Ctrl-C as a key), the view written to standard error on the alternate screen with
// the cursor hidden, and everything put back as it was when the run ends, however it ends
// (q, Ctrl-C, exit, or any catchable signal whose default action ends the program: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and the rest). POSIX only.
#pragma once

#include <string>

// Standard input and standard error are both terminals and this process is in the
// terminal's foreground process group (a run started with & neither stops nor takes keys).
bool isForegroundTerminal();

// Saves the terminal's settings and switches to raw keys and the alternate screen; installs
// the signal handlers. False (and nothing changed) when the settings cannot be read or set.
bool enterTerminal();

// Drops unread input (a key typed during playback never reaches the shell), restores the
// saved settings exactly, shows the cursor and leaves the alternate screen. Safe to call
// more than once, and called at exit.
void leaveTerminal();

// Waits up to timeoutMs (negative: for ever) for input, a resize or a signal; returns the
// bytes read (empty when the wait ended without input).
std::string readTerminal(int timeoutMs);

// The terminal's size; 80x24 when it cannot be told.
void terminalSize(int& width, int& height);

// True once after the terminal was resized.
bool takeResize();

// The signal that asks the view to end (one of those above) when one arrived, else 0.
int stopSignal();

// Writes the bytes to standard error, all of them.
void writeTerminal(const std::string& bytes);

// After leaveTerminal: ends the process by the signal that stopped it, as the default
// action would, so the parent sees the usual status.
[[noreturn]] void dieBySignal(int signal);
