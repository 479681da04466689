// A program run in a real terminal: a tmux server on a socket of the test's own, one detached
// session of a fixed size whose pane runs an interactive bash (so that job control, Ctrl-Z and
// fg, works as in a terminal window). Keys go in with send-keys, the screen comes back with
// capture-pane. The server is killed when the pane goes.
#pragma once

#include <string>
#include <vector>

struct TmuxPane {
    std::string socket;  // the server's socket

    TmuxPane() = default;
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;
    ~TmuxPane();

    // Starts a session of this size whose pane runs bash in the folder, with the NAME=VALUE
    // entries in its environment; waits for its prompt.
    bool start(const std::string& socketPath, int width, int height, const std::string& folder,
               const std::vector<std::string>& environment);
    // send-keys with each argument a key name or text ("Enter", "C-z", "q", "PPage").
    void keys(const std::vector<std::string>& names);
    // Types the line and Enter.
    void line(const std::string& text);
    // The screen, one string a row (capture-pane -p: trailing blanks dropped).
    std::vector<std::string> screen() const;
    std::string screenText() const;
    // Waits until the screen holds the text; false when the time (ms) is up.
    bool waitForText(const std::string& text, int milliseconds) const;
    void resize(int width, int height);
    // What display-message prints for the format ("#{alternate_on}"), without its newline.
    std::string format(const char* text) const;
};
