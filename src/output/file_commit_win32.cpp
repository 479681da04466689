// Windows has only the whole-file writes (its builds have no WAV or FLAC writer): a
// temporary file beside the target, flushed to the disk, then moved over the target.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "output/file_commit.h"

namespace {

std::string lineFor(const std::string& name, int error) {
    return name + ": " + std::strerror(error);
}

}  // namespace

// The target stays untouched until the final move, so any earlier failure leaves its old content
// whole. An empty input skips the write loop and still yields an empty file.
bool writeWholeFile(const char* target, const void* data, size_t size, std::string& problem) {
    struct _stat64 info;
    if (_stat64(target, &info) == 0 && (info.st_mode & _S_IFDIR)) {
        problem = lineFor(target, EISDIR);
        return false;
    }
    std::string temporary;
    int fd = -1;
    // Only a name already taken is worth another try. With process id 1000 and tick count 5000 the
    // suffixes run 136000, 136001 and so on.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = std::string(target) + ".tickplay-" +
                    std::to_string((GetCurrentProcessId() * 131u + GetTickCount() + attempt) % 1000000u);
        fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        problem = lineFor(target, errno);
        return false;
    }
    const char* at = static_cast<const char*>(data);
    bool written = true;
    while (size > 0 && written) {
        // _write takes an unsigned count but returns an int, so 2.5 GiB goes out as 1, 1 and 0.5
        // GiB.
        unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        int n = _write(fd, at, chunk);
        if (n <= 0) {
            // A return of zero sets no errno, so one is supplied for the message.
            if (n == 0) errno = ENOSPC;
            written = false;
        } else {
            at += n;
            size -= static_cast<size_t>(n);
        }
    }
    if (written && _commit(fd) != 0) written = false;
    // Saved before _close can overwrite it: the first failure is the one reported.
    int error = errno;
    if (_close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // The descriptor must be closed by now, as Windows refuses to move a file the C runtime holds
    // open.
    if (written && !MoveFileExA(temporary.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = false;
        error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    }
    if (!written) {
        problem = lineFor(target, error);
        _unlink(temporary.c_str());
    }
    return written;
}
