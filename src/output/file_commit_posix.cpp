#include "output/file_commit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

std::string lineFor(const std::string& name, int error) {
    return name + ": " + std::strerror(error);
}

// "NAME.tickplay-XXXXXX" beside NAME. A name that is legal but too long to take the suffix
// gives up the end of its own part in the temporary name, never the target's.
std::string temporaryTemplate(const std::string& target) {
    const std::string suffix = ".tickplay-XXXXXX";
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    if (base.size() + suffix.size() > static_cast<size_t>(longest))
        base.resize(static_cast<size_t>(longest) - suffix.size());
    return folder + base + suffix;
}

// The reason a link names nothing: "NAME: a symbolic link to WHERE, which does not exist".
std::string danglingLinkLine(const std::string& name) {
    std::vector<char> where(PATH_MAX + 1, '\0');
    ssize_t n = readlink(name.c_str(), where.data(), PATH_MAX);
    std::string to = n > 0 ? std::string(where.data(), static_cast<size_t>(n)) : "?";
    return name + ": a symbolic link to " + to +
           ", which does not exist: it is not followed (give another name or remove the link)";
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// While a whole file goes through a temporary name: the signals that end the program wait
// until the temporary file is in place or removed, and a file-size limit makes the write
// fail (EFBIG) instead of ending the program.
struct QuietWhileWriting {
    sigset_t saved;
    struct sigaction savedFileSize;
    QuietWhileWriting() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU})
            sigaddset(&blocked, s);
        sigprocmask(SIG_BLOCK, &blocked, &saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &savedFileSize);
    }
    ~QuietWhileWriting() {
        sigaction(SIGXFSZ, &savedFileSize, nullptr);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
    }
    QuietWhileWriting(const QuietWhileWriting&) = delete;
    QuietWhileWriting& operator=(const QuietWhileWriting&) = delete;
};

// Puts the temporary file in place: renamed over a target that was there, linked in (only
// if it is still missing) for one that was not. 0, or the reason it could not; EEXIST for a
// target that appeared meanwhile. The temporary name is gone after a success.
int putInPlace(const PendingFile& pending) {
    const char* temporary = pending.temporary.c_str();
    const char* target = pending.target.c_str();
    if (pending.targetExisted) return rename(temporary, target) == 0 ? 0 : errno;
    if (link(temporary, target) == 0) {
        unlink(temporary);
        return 0;
    }
    // File systems without hard links: renamed, unless a file appeared meanwhile.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    struct stat info;
    if (lstat(target, &info) == 0) return EEXIST;
    return rename(temporary, target) == 0 ? 0 : errno;
}

}  // namespace

int createPendingFile(const char* target, PendingFile& pending, std::string& problem) {
    pending = PendingFile{target, {}, false};
    struct stat info;
    bool regular = false;
    if (stat(target, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            problem = lineFor(target, EISDIR);
            return -1;
        }
        pending.targetExisted = true;
        if (!S_ISREG(info.st_mode)) {  // a device or a FIFO: written into as it is
            int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) problem = lineFor(target, errno);
            return fd;
        }
        regular = true;
        // A link to a file: the file is what gets replaced, beside itself.
        struct stat link;
        if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = realpath(target, nullptr)) {
                pending.target = resolved;
                std::free(resolved);
            }
        }
    } else if (lstat(target, &info) == 0 && S_ISLNK(info.st_mode)) {
        problem = danglingLinkLine(target);
        return -1;
    }

    std::string name = temporaryTemplate(pending.target);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        int error = errno;
        if (regular && (error == EACCES || error == EPERM || error == EROFS))
            problem = std::string(target) + ": cannot make a new file in its folder (" +
                      std::strerror(error) + "), and it is never overwritten in place";
        else
            problem = lineFor(target, error);
        return -1;
    }
    // mkstemp makes the file private; the new file gets the modes the file it replaces had,
    // or those any new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, regular ? (info.st_mode & 07777) : (0666 & ~mask));
    pending.temporary = buffer.data();
    return fd;
}

bool closePendingFile(int fd, const PendingFile& pending, std::string& problem) {
    bool synced = pending.temporary.empty() || fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && synced) {
        synced = false;
        error = errno;
    }
    if (!synced) problem = lineFor(pending.target, error);
    return synced;
}

bool commitPendingFile(const PendingFile& pending, bool failed, int64_t framesWritten) {
    if (pending.temporary.empty()) return true;
    const char* temporary = pending.temporary.c_str();
    const char* target = pending.target.c_str();
    if (failed && pending.targetExisted) {
        std::fprintf(stderr,
                     "tickplay: the %lld frames written before the failure are in %s (%s is "
                     "left as it was)\n",
                     static_cast<long long>(framesWritten), temporary, target);
        return false;
    }
    int error = putInPlace(pending);
    if (error != 0) {
        if (error == EEXIST)
            std::fprintf(stderr,
                         "tickplay: %s was written by someone else during the render; this "
                         "render is in %s\n",
                         target, temporary);
        else
            std::fprintf(stderr, "tickplay: cannot put %s in place of %s: %s\n", temporary,
                         target, std::strerror(error));
        return false;
    }
    if (failed)
        std::fprintf(stderr, "tickplay: %s holds the %lld frames written before the failure\n",
                     target, static_cast<long long>(framesWritten));
    return true;
}

void discardPendingFile(const PendingFile& pending) {
    if (!pending.temporary.empty()) unlink(pending.temporary.c_str());
}

bool writeWholeFile(const char* target, const void* data, size_t size, std::string& problem) {
    // A device or a FIFO is written into with the signals as they are: its open or its
    // writes may wait for a reader.
    struct stat info;
    const bool intoTarget = stat(target, &info) == 0 && !S_ISREG(info.st_mode);
    std::optional<QuietWhileWriting> quiet;
    if (!intoTarget) quiet.emplace();
    PendingFile pending;
    int fd = createPendingFile(target, pending, problem);
    if (fd < 0) return false;
    if (!writeAll(fd, data, size)) {
        problem = lineFor(target, errno);
        close(fd);
        discardPendingFile(pending);
        return false;
    }
    if (!closePendingFile(fd, pending, problem)) {
        discardPendingFile(pending);
        return false;
    }
    return placePendingFile(pending, problem);
}

bool placePendingFile(const PendingFile& pending, std::string& problem) {
    if (pending.temporary.empty()) return true;
    int error = 0;
    int fd = open(pending.temporary.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) error = errno;
    if (fd >= 0) close(fd);
    if (error == 0) error = putInPlace(pending);
    if (error == 0) return true;
    problem = error == EEXIST ? pending.target + ": made by someone else meanwhile: left as it is"
                              : lineFor(pending.target, error);
    discardPendingFile(pending);
    return false;
}
