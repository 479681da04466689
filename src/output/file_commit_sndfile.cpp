// POSIX only: the writers that use it are built with libsndfile, which Windows builds lack.
#include "output/file_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int createPendingFile(const char* target, PendingFile& pending) {
    pending = PendingFile{target, {}, false};
    struct stat info;
    bool regular = false;
    if (stat(target, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        pending.targetExisted = true;
        if (!S_ISREG(info.st_mode))  // a device or a FIFO: written into as it is
            return open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        regular = true;
        // A link to a file: the file is what gets replaced, beside itself.
        struct stat link;
        if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = realpath(target, nullptr)) {
                pending.target = resolved;
                std::free(resolved);
            }
        }
    } else if (lstat(target, &info) == 0 && S_ISLNK(info.st_mode)) {  // a dangling link
        pending.targetExisted = true;
    }

    std::string name = pending.target + ".tickplay-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        // A folder we may not write in, holding a file we may: written into as before.
        if (regular && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            pending.temporary.clear();
            return open(target, O_WRONLY | O_TRUNC);
        }
        return -1;
    }
    // mkstemp makes the file private; a render gets the modes the file it replaces had, or
    // those any new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, regular ? (info.st_mode & 07777) : (0666 & ~mask));
    pending.temporary = buffer.data();
    return fd;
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
    int result;
    if (pending.targetExisted) {
        result = rename(temporary, target);
    } else {
        // Linked in, not renamed: a file that appeared meanwhile stays.
        result = link(temporary, target);
        if (result != 0 && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)) {
            struct stat info;
            if (lstat(target, &info) != 0) result = rename(temporary, target);
            else errno = EEXIST;
        } else if (result == 0) {
            unlink(temporary);
        }
    }
    if (result != 0) {
        if (errno == EEXIST)
            std::fprintf(stderr,
                         "tickplay: %s was written by someone else during the render; this "
                         "render is in %s\n",
                         target, temporary);
        else
            std::fprintf(stderr, "tickplay: cannot put %s in place of %s: %s\n", temporary,
                         target, std::strerror(errno));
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
