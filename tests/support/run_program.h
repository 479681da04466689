// Runs the built tickplay program (or another command) as a child process and collects what
// it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitStatus = -1;  // the exit status, or 128 + signal number when killed by a signal
    std::string out;      // standard output
    std::string err;      // standard error
};

struct ProgramRun {
    std::vector<std::string> arguments;  // without the program name
    std::string workingDirectory;        // empty: the test's own
    std::vector<std::string> environment;  // extra NAME=VALUE entries
    std::string program = TICKPLAY_BINARY;
    // When not 0: the child's address-space limit in bytes (RLIMIT_AS). Not on Windows.
    unsigned long long addressSpaceLimit = 0;
    // When signalNumber is not 0: that signal is sent to the child once signalAfterBytes
    // bytes have come on standard error (its status lines: it is rendering), or after
    // signalAfterMs milliseconds when that is 0. Not on Windows.
    int signalNumber = 0;
    size_t signalAfterBytes = 0;
    int signalAfterMs = 0;
    bool stdoutIsTerminal = false;  // standard output a pseudo-terminal (read as out). Not on Windows.
};

ProgramResult runProgram(const ProgramRun& run);

// Shorthand: tickplay with these arguments, in this folder.
ProgramResult runTickplay(const std::vector<std::string>& arguments,
                          const std::string& workingDirectory = "");

// A script run by /bin/sh -c in this folder with `parameters` as $0, $1, ...: the program
// under test as $0, so that a case can set a limit before it execs it.
ProgramResult runShellScript(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& parameters);

// The bundled files: TICKPLAY_SOURCE_DIR + "/" + relative.
std::string sourcePath(const std::string& relative);
