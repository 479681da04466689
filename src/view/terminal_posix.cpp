// Signals only set flags and write one byte into a pipe of our own that readTerminal polls
// beside standard input, so a signal that arrives just before the wait still ends it.
#include "view/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

termios savedSettings;
bool entered = false;
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t stopping = 0;

// Every signal whose default action ends the program and that can be caught: the view puts
// the terminal back first, then ends by the same signal (dieBySignal).
constexpr int StopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                               SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

bool isForegroundTerminal() {
    return isatty(STDIN_FILENO) && isatty(STDERR_FILENO) &&
           tcgetpgrp(STDIN_FILENO) == getpgrp();
}

bool enterTerminal() {
    if (entered) return true;
    if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
    termios raw = savedSettings;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (pipe(wakePipe) != 0) return false;
    for (int fd : wakePipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : wakePipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        close(wakePipe[0]);
        close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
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
    std::atexit(leaveTerminal);
    writeTerminal("\x1b[?1049h\x1b[?25l\x1b[2J");  // alternate screen, no cursor, cleared
    return true;
}

void leaveTerminal() {
    if (!entered) return;
    entered = false;
    writeTerminal("\x1b[?25h\x1b[?1049l");  // the cursor back, the shell's screen back
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    handle(SIGWINCH, SIG_DFL);
}

std::string readTerminal(int timeoutMs) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (!resized && !stopping) {
        int n = poll(fds, 2, timeoutMs);
        if (n <= 0) return "";
    }
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    std::string bytes;
    if (fds[0].revents & POLLIN) {
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) bytes.assign(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void terminalSize(int& width, int& height) {
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width = size.ws_col;
        height = size.ws_row;
    } else {
        width = 80;
        height = 24;
    }
}

bool takeResize() {
    if (!resized) return false;
    resized = 0;
    return true;
}

int stopSignal() { return stopping; }

void writeTerminal(const std::string& bytes) { writeAll(STDERR_FILENO, bytes.data(), bytes.size()); }

void dieBySignal(int signal) {
    handle(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
