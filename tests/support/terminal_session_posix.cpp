/*
 * Runs a shell script inside a pseudo-terminal and keeps a text model of what its screen shows.
 * Output is taken from the master side only inside readFor, which passes it to feed; the two wait
 * methods call readFor in short turns, so the screen advances only while a test reads or waits.
 * feed interprets the few control sequences it knows and updates the rows, the cursor and the
 * scrolled flag. width and height must be set before start, which sizes both the terminal and the
 * model.
 */
#include "support/terminal_session_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

TerminalSession::~TerminalSession() {
    if (shell > 0) {
        // forkpty makes the shell the leader of its own session and process group, so the negative
        // pid also reaches the programs in that group. SIGKILL cannot be caught, so the wait that
        // follows ends.
        kill(-shell, SIGKILL);
        waitpid(shell, nullptr, 0);
    }
    if (master >= 0) close(master);
}

// False means only that forkpty failed. A bad folder or a missing bash shows up later as exit
// status 126 or 127 from waitForExit.
bool TerminalSession::start(const std::string& script, const std::vector<std::string>& environment,
                            const std::string& folder) {
    rows_.assign(height, std::string(width, ' '));
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(height);
    shell = forkpty(&master, nullptr, nullptr, &size);
    if (shell < 0) return false;
    if (shell == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
        execlp("bash", "bash", "--norc", "--noprofile", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    // Non-blocking mode keeps a read from hanging past the time limits below when no data is
    // there.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void TerminalSession::type(const std::string& bytes) {
    // The bytes pass through the terminal's input handling: in its default mode "\x03" becomes an
    // interrupt signal for the foreground program.
    ssize_t ignored = write(master, bytes.data(), bytes.size());
    (void)ignored;
}

void TerminalSession::readFor(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd = {master, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock check, which decides whether to
        // stop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        // With the other side closed, poll returns at once and read fails, so the loop would spin.
        // Sleeping at most 20 ms a turn still honours the requested time.
        if (n <= 0) {
            // The terminal is closed (everything in it has ended): nothing more to read.
            usleep(static_cast<useconds_t>(std::min<long>(left.count(), 20) * 1000));
            continue;
        }
        feed(std::string(buffer, static_cast<size_t>(n)));
    }
}

// Text already on the screen counts at once, and text that has been overwritten or cleared does
// not. Rows are joined with line feeds, so a phrase wrapped across two rows is not found.
bool TerminalSession::waitForText(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (screenText().find(text) != std::string::npos) return true;
        readFor(std::chrono::milliseconds(20));
    }
    // The last readFor may have brought the text just as the time ran out.
    return screenText().find(text) != std::string::npos;
}

int TerminalSession::waitForExit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(shell, &status, WNOHANG) == shell) {
            // The shell is reaped here, so the destructor must no longer signal its pid.
            shell = -1;
            // Output written just before the exit may still be waiting in the terminal.
            readFor(std::chrono::milliseconds(50));
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Reading while waiting keeps the program from blocking on a full terminal buffer and
        // never exiting.
        readFor(std::chrono::milliseconds(20));
    }
    return -1;
}

void TerminalSession::feed(const std::string& bytes) {
    output += bytes;
    std::string s = partial_ + bytes;
    partial_.clear();
    size_t i = 0;
    auto put = [&](char c) {
        // Wrapping is delayed: 100 characters fill a 100-column row and leave the cursor on it;
        // only the 101st moves down.
        if (column_ >= width) {  // past the last column: wraps, and scrolls on the last row
            column_ = 0;
            if (++row_ >= height) {
                scrolled = true;
                row_ = height - 1;
            }
        }
        rows_[row_][column_++] = c;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\x1b') {
            if (i + 1 >= s.size()) {
                // The sequence may continue in the next read: "\x1b[2" is kept until "J" arrives,
                // then parsed from its start.
                partial_ = s.substr(i);
                return;
            }
            if (s[i + 1] != '[') {
                i += 2;
                continue;
            }
            // Parameters run up to the first byte from 0x40 to 0x7e, which names the command.
            size_t j = i + 2;
            while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
            if (j >= s.size()) {
                partial_ = s.substr(i);
                return;
            }
            std::string parameters = s.substr(i + 2, j - i - 2);
            char final = s[j];
            i = j + 1;
            if (!parameters.empty() && parameters[0] == '?') continue;  // modes: ignored
            if (final == 'H') {
                // Positions count from 1 and missing ones default to 1, so a bare "H" goes home
                // and "5;10" gives row_ 4, column_ 9. Clamping keeps the later row and column
                // indexing in range.
                int r = 1, col = 1;
                std::sscanf(parameters.c_str(), "%d;%d", &r, &col);
                row_ = std::min(std::max(r, 1), height) - 1;
                column_ = std::min(std::max(col, 1), width) - 1;
            } else if (final == 'K') {
                for (int k = column_; k < width; ++k) rows_[row_][k] = ' ';
            } else if (final == 'J' && parameters == "2") {
                rows_.assign(height, std::string(width, ' '));
            }
            continue;
        }
        ++i;
        if (c == '\r') {
            column_ = 0;
        } else if (c == '\n') {
            // A line feed keeps the column; returning to the left edge takes a separate "\r".
            if (++row_ >= height) {
                scrolled = true;
                rows_.erase(rows_.begin());
                rows_.push_back(std::string(width, ' '));
                row_ = height - 1;
            }
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            // One byte fills one cell, so a two-byte UTF-8 character takes two columns here.
            put(c);
        }
    }
}

std::vector<std::string> TerminalSession::screen() const {
    std::vector<std::string> rows = rows_;
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased.
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

std::string TerminalSession::screenText() const {
    std::string text;
    for (const std::string& row : screen()) text += row + "\n";
    return text;
}

pid_t TerminalSession::child() const {
    // Linux lists the direct children's pids here; the list is empty when there are none, so the
    // extraction fails and -1 is returned.
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                           "/children");
    pid_t pid = -1;
    if (!(children >> pid)) return -1;
    return pid;
}
