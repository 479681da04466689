// A program run in a pseudo-terminal of its own, as a person runs it in a terminal window:
// bash runs it in the terminal's foreground, the test types keys into the terminal and reads
// the screen through a small terminal emulator (cursor moves, line clears, the screen clear)
// that also tells whether anything ever scrolled. Linux.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct TerminalSession {
    int master = -1;
    pid_t shell = -1;
    int width = 100;
    int height = 30;

    TerminalSession() = default;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession();

    // Starts `bash -c script` in a new terminal of this size, with the extra NAME=VALUE
    // entries in its environment, in the folder.
    bool start(const std::string& script, const std::vector<std::string>& environment,
               const std::string& folder);
    void type(const std::string& bytes);
    // Reads what the program wrote for this long, feeding the screen.
    void readFor(std::chrono::milliseconds time);
    // Reads until the screen holds the text (true) or the time is up (false).
    bool waitForText(const std::string& text, std::chrono::milliseconds limit);
    // Reads until the shell has ended; its exit status, or -1 when the time is up.
    int waitForExit(std::chrono::milliseconds limit);

    // The screen's rows as text.
    std::vector<std::string> screen() const;
    std::string screenText() const;
    bool scrolled = false;  // a line feed on the last row, or text past its last column
    std::string output;     // every byte the terminal showed

    // The process the shell runs (its only child), or -1.
    pid_t child() const;

private:
    void feed(const std::string& bytes);
    std::vector<std::string> rows_;
    int row_ = 0, column_ = 0;
    std::string partial_;  // an escape sequence cut between two reads
};
