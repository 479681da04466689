// The terminal of an interactive run: the controlling terminal (/dev/tty), whatever the
// standard streams are, with keys read raw (no echo, no line editing, Ctrl-C and Ctrl-Z as
// keys) and the view drawn there on the alternate screen with the cursor hidden (or, on a
// terminal that cannot move its cursor, one status line rewritten in place); everything is
// put back as it was when the run ends, however it ends (q, Ctrl-C, exit, or any catchable
// signal whose default action ends the program: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM and the rest), and while it is suspended (Ctrl-Z, SIGTSTP).
// terminal_posix.cpp is that; terminal_win32.cpp does the same in the Windows console (its
// notes there: no suspending, Ctrl-Break and closing the window as the stop signals).
#pragma once

#include <string>

// The process has a controlling terminal, is in its foreground process group (a run started
// with & neither stops nor takes keys), and standard input is that terminal (a run whose
// input is redirected is not on the terminal: it keeps the status line). Standard output and
// error may go anywhere.
bool isForegroundTerminal();

// TERM names a terminal that can move its cursor: not unset, empty, "dumb" or "unknown".
bool terminalHasCursor();

// Opens the controlling terminal, saves its settings and switches to raw keys; with `screen`,
// to the alternate screen with the cursor hidden too. Installs the signal handlers. False
// (and nothing changed) when the terminal cannot be opened or its settings read or set.
bool enterTerminal(bool screen);

// Drops unread input (a key typed during playback never reaches the shell), restores the
// saved settings exactly, shows the cursor and leaves the alternate screen. Safe to call
// more than once, and called at exit.
void leaveTerminal();

// Waits up to timeoutMs (negative: for ever) for input, a resize or a signal; returns the
// bytes read (empty when the wait ended without input).
std::string readTerminal(int timeoutMs);

// The terminal's size; 80x24 when it cannot be told.
void terminalSize(int& width, int& height);

// True once after the terminal was resized, or after the program went on from a stop (the
// whole view is to be drawn again).
bool takeResize();

// The signal that asks the view to end (one of those above) when one arrived, else 0.
int stopSignal();

// True once after a SIGTSTP arrived (kill -TSTP, or the terminal's suspend key of a shell
// that sends it): the caller pauses and calls suspendProcess.
bool takeSuspend();

// Puts the terminal back as it was, stops the process as SIGTSTP does, and once it goes on
// (SIGCONT: fg) takes the terminal again as enterTerminal left it; takeResize is then true.
void suspendProcess();

// Writes the bytes to the terminal, all of them.
void writeTerminal(const std::string& bytes);

// After leaveTerminal: ends the process by the signal that stopped it, as the default
// action would, so the parent sees the usual status.
[[noreturn]] void dieBySignal(int signal);
