/*
 * Runs a command as a child process and gathers its output, with one runProgram for Windows and
 * one for POSIX; the shorthands at the end fill in a ProgramRun and go through whichever is built.
 * Both versions connect the child's standard output and error to the parent, give it the null
 * device as input, and close the parent's copies of the write ends before reading. They read both
 * streams to their end and only then wait for the exit status, since a child blocked on a full
 * pipe would never exit.
 */
#include "support/run_program.h"

#ifdef _WIN32

#include <windows.h>

#include <cctype>
#include <cstring>

#include <thread>

namespace {

// One argument quoted so that the C runtime's command-line parser gives it back unchanged:
// backslashes are literal except before a quote, where they and the quote are escaped.
void appendQuoted(std::string& line, const std::string& argument) {
    if (!line.empty()) line += ' ';
    // Quoted even when nothing in it needs it, so that an empty argument still arrives as one.
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // With n backslashes held back, a quote gets 2n + 1 of them and any other character just
        // n. So one backslash and a quote become three backslashes and the quote, which the parser
        // turns back into the original two characters.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled: a folder ending in one
    // backslash is written with two. Otherwise the quote would be escaped and the next argument
    // would run into this one.
    line.append(2 * backslashes, '\\');
    line += '"';
}

// The parent's environment with the extra NAME=VALUE entries put in (replacing same names),
// as the double-NUL-terminated block CreateProcess takes.
std::string environmentBlock(const std::vector<std::string>& extra) {
    auto nameOf = [](const std::string& entry) {
        // The search starts at index 1 because Windows keeps per-drive folders in entries such as
        // "=C:=C:\dir", whose name itself begins with an equals sign. Names are compared in upper
        // case because Windows ignores their case.
        std::string name = entry.substr(0, entry.find('=', 1));
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    };
    std::vector<std::string> entries;
    char* strings = GetEnvironmentStringsA();
    for (const char* p = strings; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsA(strings);
    for (const std::string& e : extra) {
        // Earlier entries from `extra` are in the list too, so when a name is given twice the last
        // one wins.
        std::erase_if(entries, [&](const std::string& old) { return nameOf(old) == nameOf(e); });
        entries.push_back(e);
    }
    std::string block;
    for (const std::string& e : entries) block.append(e).push_back('\0');
    block.push_back('\0');
    return block;
}

// Ends when no process holds the write end any more, which makes ReadFile fail. It closes the
// handle itself, so the caller must not.
void readAll(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
    CloseHandle(pipe);
}

}  // namespace

ProgramResult runProgram(const ProgramRun& run) {
    ProgramResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return result;
    // Both ends of each pipe were created inheritable, but the child is meant to get only the
    // write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

    std::string program = run.program;
    for (char& c : program) if (c == '/') c = '\\';
    std::string line;
    // CreateProcess gets no separate application name below, so it takes the program from the
    // first quoted item of this line.
    appendQuoted(line, program);
    for (const std::string& a : run.arguments) appendQuoted(line, a);
    std::string environment = environmentBlock(run.environment);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessA(
        nullptr, line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
        run.workingDirectory.empty() ? nullptr : run.workingDirectory.c_str(), &startup, &process);
    // While the parent keeps a write end open, the pipe never reports its end and readAll would
    // wait forever, even after the child has gone.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        // The same status the POSIX version gives when exec fails.
        result.exitStatus = 127;
        return result;
    }
    // Both pipes are read at once, so neither can fill up and stall the child.
    std::thread errReader(readAll, errRead, std::ref(result.err));
    readAll(outRead, result.out);
    // The thread appends to result.err by reference, so it must be finished before the result is
    // returned.
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.exitStatus = static_cast<int>(code);
    return result;
}

#else

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Reads both pipes until the child closes them, so neither can fill up and stall it; calls
// `watch` (when set) every 5 ms and after every read.
void drain(int outFd, int errFd, std::string& out, std::string& err,
           const std::function<void()>& watch = {}) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (watch) watch();
        // With a watch set, poll wakes after 5 ms even if the child is silent, so a signal due by
        // time still goes out. Without one it sleeps until there is something to read.
        if (poll(fds, 2, watch ? 5 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file and real errors both end the stream. On Linux, reading a
                // pseudo-terminal's master fails with EIO once the other side is closed, so an
                // error is the normal end there.
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProgramResult runProgram(const ProgramRun& run) {
    ProgramResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    if (run.stdoutIsTerminal) {  // the master side is read as the child's standard output
        close(outPipe[0]);
        close(outPipe[1]);
        // O_NOCTTY keeps this from becoming the test's controlling terminal. The other side can be
        // opened only after grantpt and unlockpt.
        outPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (outPipe[0] < 0 || grantpt(outPipe[0]) != 0 || unlockpt(outPipe[0]) != 0) return result;
        outPipe[1] = open(ptsname(outPipe[0]), O_RDWR | O_NOCTTY);
        if (outPipe[1] < 0) return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Never the test's own terminal: a program run here reads nothing and shows no view.
        int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        // 126 means that setting up the child failed, 127 that the program could not be executed.
        // _exit leaves out the exit handlers and buffered output that fork copied from the test.
        if (!run.workingDirectory.empty() && chdir(run.workingDirectory.c_str()) != 0) _exit(126);
        // putenv keeps the pointer it is given, so each entry needs a copy of its own; exec then
        // replaces the whole memory image.
        for (const std::string& entry : run.environment) putenv(strdup(entry.c_str()));
        // Set after the fork, so the limit binds the child and carries over the exec, while the
        // test process keeps its own.
        if (run.addressSpaceLimit != 0) {
            rlimit limit{run.addressSpaceLimit, run.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(run.program.c_str()));
        for (const std::string& a : run.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::function<void()> watch;
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    if (run.signalNumber != 0) {
        // Called from drain on this same thread, so result.err can be read without a lock. A byte
        // count takes precedence over the time, and with both at 0 the signal goes out on the
        // first call. The child is reaped only after drain returns, so the pid still belongs to it
        // here.
        watch = [&] {
            if (sent) return;
            bool due = run.signalAfterBytes > 0
                           ? result.err.size() >= run.signalAfterBytes
                           : std::chrono::steady_clock::now() - start >=
                                 std::chrono::milliseconds(run.signalAfterMs);
            if (due) {
                kill(pid, run.signalNumber);
                sent = true;
            }
        };
    }
    drain(outPipe[0], errPipe[0], result.out, result.err, watch);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by signal 15, for example, gives 143.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#endif

ProgramResult runTickplay(const std::vector<std::string>& arguments,
                          const std::string& workingDirectory) {
    ProgramRun run;
    // The program stays at its default, TICKPLAY_BINARY.
    run.arguments = arguments;
    run.workingDirectory = workingDirectory;
    return runProgram(run);
}

ProgramResult runShellScript(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& parameters) {
    ProgramRun run;
    run.program = "/bin/sh";
    run.arguments = {"-c", script};
    run.arguments.insert(run.arguments.end(), parameters.begin(), parameters.end());
    run.workingDirectory = folder;
    return runProgram(run);
}

std::string sourcePath(const std::string& relative) {
    return std::string(TICKPLAY_SOURCE_DIR) + "/" + relative;
}
