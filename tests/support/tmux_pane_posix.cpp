/*
 * Drives a shell by running the tmux program once per action; the socket path is the only state
 * kept between calls. start() stores that path, so it must come before the others. Sending keys
 * doesn't wait for the shell to react, so callers follow it with waitForText(), which polls fresh
 * captures of the screen.
 */
#include "support/tmux_pane_posix.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/run_program.h"

namespace {

ProgramResult tmux(const std::string& socket, std::vector<std::string> arguments) {
    ProgramRun run;
    run.program = "tmux";
    // -S is an option of tmux itself, so it has to stand before the subcommand.
    arguments.insert(arguments.begin(), {"-S", socket});
    run.arguments = arguments;
    return runProgram(run);
}

}  // namespace

TmuxPane::~TmuxPane() {
    // start() sets the socket before launching, so this also runs after a failed start.
    if (!socket.empty()) tmux(socket, {"kill-server"});
}

bool TmuxPane::start(const std::string& socketPath, int width, int height,
                     const std::string& folder, const std::vector<std::string>& environment) {
    socket = socketPath;
    std::vector<std::string> arguments = {"new-session", "-d", "-x", std::to_string(width),
                                          "-y", std::to_string(height), "-c", folder};
    for (const std::string& entry : environment) arguments.insert(arguments.end(), {"-e", entry});
    // Skipping the startup files keeps them from replacing this prompt, which start() waits for.
    arguments.push_back("PS1='$ ' exec bash --norc --noprofile -i");
    if (tmux(socket, arguments).exitStatus != 0) return false;
    return waitForText("$", 5000);
}

void TmuxPane::keys(const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    tmux(socket, arguments);
}

void TmuxPane::line(const std::string& text) {
    // With -l the text "Enter" is typed as five letters, so the real key needs its own call.
    tmux(socket, {"send-keys", "-l", text});
    keys({"Enter"});
}

std::vector<std::string> TmuxPane::screen() const {
    std::istringstream text(tmux(socket, {"capture-pane", "-p"}).out);
    std::vector<std::string> rows;
    for (std::string row; std::getline(text, row);) rows.push_back(row);
    return rows;
}

std::string TmuxPane::screenText() const {
    std::string text;
    for (const std::string& row : screen()) text += row + "\n";
    return text;
}

bool TmuxPane::waitForText(const std::string& text, int milliseconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The screen is checked at least once, even with 0 milliseconds.
    do {
        if (screenText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void TmuxPane::resize(int width, int height) {
    tmux(socket, {"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxPane::format(const char* text) const {
    std::string out = tmux(socket, {"display-message", "-p", text}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
