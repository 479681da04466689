// Signals only set flags and write one byte into a pipe of our own that readTerminal polls
// beside the terminal, so a signal that arrives just before the wait still ends it.
#include "view/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

termios savedSettings;
termios rawSettings;
bool entered = false;
bool onScreen = false;  // the alternate screen and the hidden cursor are in use
int terminal = -1;      // the controlling terminal, opened by enterTerminal
int wakePipe[2] = {-1, -1};
// Set by the handlers, which may run on any thread (the sound device's too): lock-free atomics.
std::atomic<int> resized{0};
std::atomic<int> stopping{0};
std::atomic<int> suspending{0};
std::atomic<int> continued{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need lock-free flags");

// Every signal whose default action ends the program and that can be caught: the view puts
// the terminal back first, then ends by the same signal (dieBySignal).
constexpr int StopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                               SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr const char* ScreenOn = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, no cursor
constexpr const char* ScreenOff = "\x1b[?25h\x1b[?1049l";  // the cursor and the shell's screen back

// Runs inside signal handlers, so it calls only write, which is async-signal-safe, and puts errno
// back for the code it interrupted. If the pipe is full the byte is lost without harm: the bytes
// already in it end the wait.
void wake() {
    int saved = errno;
    if (wakePipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void onResize(int) {
    resized = 1;
    wake();
}

void onStop(int signal) {
    stopping = signal;
    wake();
}

void onSuspend(int) {
    suspending = 1;
    wake();
}

// Going on after a stop that was not ours (SIGSTOP): takeResize makes the keys raw again, and
// the view is drawn whole.
void onContinue(int) {
    continued = 1;
    resized = 1;
    wake();
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        // A signal before any byte was written is no failure, so the same write is tried again;
        // other errors drop the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The terminal's settings saved and made raw, the screen taken.
bool takeTerminal() {
    if (tcgetattr(terminal, &savedSettings) != 0) return false;
    rawSettings = savedSettings;
    rawSettings.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    rawSettings.c_iflag &= ~(IXON | ICRNL);
    rawSettings.c_cc[VMIN] = 0;
    rawSettings.c_cc[VTIME] = 0;
    if (tcsetattr(terminal, TCSANOW, &rawSettings) != 0) return false;
    if (onScreen) writeAll(terminal, ScreenOn, std::strlen(ScreenOn));
    return true;
}

void giveTerminalBack() {
    if (onScreen) writeAll(terminal, ScreenOff, std::strlen(ScreenOff));
    tcflush(terminal, TCIFLUSH);
    tcsetattr(terminal, TCSANOW, &savedSettings);
}

}  // namespace

bool isForegroundTerminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool foreground = tcgetpgrp(fd) == getpgrp();
    close(fd);
    if (!foreground) return false;
    // A terminal of this session is the controlling terminal.
    return isatty(STDIN_FILENO) && tcgetsid(STDIN_FILENO) == getsid(0);
}

bool terminalHasCursor() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0 && std::strcmp(term, "unknown") != 0;
}

bool enterTerminal(bool screen) {
    if (entered) return true;
    terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    onScreen = screen;
    if (pipe(wakePipe) != 0) {
        close(terminal);
        terminal = -1;
        return false;
    }
    for (int fd : wakePipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : wakePipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!takeTerminal()) {
        close(wakePipe[0]);
        close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
        close(terminal);
        terminal = -1;
        return false;
    }
    entered = true;
    for (int s : StopSignals) {
        struct sigaction before {};
        // One ignored since the program started (nohup) stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        handle(s, onStop);
    }
    handle(SIGWINCH, onResize);
    handle(SIGTSTP, onSuspend);
    handle(SIGCONT, onContinue);
    static bool atExit = std::atexit(leaveTerminal) == 0;
    (void)atExit;
    return true;
}

void leaveTerminal() {
    if (!entered) return;
    entered = false;
    giveTerminalBack();
    handle(SIGWINCH, SIG_DFL);
    handle(SIGTSTP, SIG_DFL);
    handle(SIGCONT, SIG_DFL);
}

void suspendProcess() {
    if (!entered) return;
    giveTerminalBack();
    entered = false;  // a signal meanwhile leaves the terminal alone
    handle(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    handle(SIGTSTP, onSuspend);
    // Taken again with the settings as the shell left them (they are what the end restores).
    // Resumed in the background (bg), the settings cannot be set: SIGTTOU stops the process
    // again until it is in the foreground.
    entered = takeTerminal();
    suspending = 0;
    resized = 1;
}

std::string readTerminal(int timeoutMs) {
    pollfd fds[2] = {{terminal, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (!resized && !stopping && !suspending) {
        int n = poll(fds, 2, timeoutMs);
        if (n <= 0) return "";
    }
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    std::string bytes;
    if (fds[0].revents & POLLIN) {
        char buffer[256];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) bytes.assign(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void terminalSize(int& width, int& height) {
    winsize size = {};
    if (ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width = size.ws_col;
        height = size.ws_row;
    } else {
        width = 80;
        height = 24;
    }
}

bool takeResize() {
    if (continued.exchange(0) && entered) tcsetattr(terminal, TCSANOW, &rawSettings);
    return resized.exchange(0) != 0;
}

int stopSignal() { return stopping; }

bool takeSuspend() { return suspending.exchange(0) != 0; }

void writeTerminal(const std::string& bytes) { writeAll(terminal, bytes.data(), bytes.size()); }

void dieBySignal(int signal) {
    // The default action has to be back and the signal unblocked before raise, or it would only
    // set the flag or stay pending. _exit is reached only if raise returns, and gives the status a
    // shell shows for that signal: 130 for SIGINT, which is 2.
    handle(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
