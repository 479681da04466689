/*
 * Reports a changed file only after it has stopped changing. startFileWatch records the file's
 * present signature and opens inotify or leaves the descriptor at -1, which makes fileChanged
 * poll. fileChanged then works as a small state machine held in FileWatch: a touch starts the
 * settling period, a further touch restarts it, and a signature still equal at its end closes the
 * change.
 */
#include "app/file_watch.h"

#include <filesystem>
#include <system_error>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PollEvery = std::chrono::milliseconds(250);
constexpr auto SettleFor = std::chrono::milliseconds(100);

// Reads the inotify events that have come; true when one names the file.
bool eventsNameTheFile(FileWatch& watch) {
#ifdef __linux__
    bool named = false;
    alignas(inotify_event) char buffer[4096];
    // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop.
    // Going on after a match uses up the remaining events, which would otherwise restart the
    // settling period on a later call.
    for (;;) {
        ssize_t n = read(watch.inotifyFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0 && watch.name == e->name) named = true;
            // Records vary in length: each header is followed by len bytes of name, padding
            // included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return named;
#else
    (void)watch;
    return false;
#endif
}

}  // namespace

FileSignature fileSignature(const std::string& path) {
    FileSignature s;
#ifdef _WIN32
    // The C library's stat (and the file system library over it) gives whole seconds here:
    // a save of the same size within a second would go unseen. The system's own call gives
    // the time stamp in 100 ns steps.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return s;
    s.exists = true;
    s.size = (static_cast<uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    s.modified = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                      data.ftLastWriteTime.dwLowDateTime);
    return s;
#else
    std::error_code error;
    std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, error)) return s;
    s.size = std::filesystem::file_size(p, error);
    if (error) return s;
    s.modified = static_cast<int64_t>(std::filesystem::last_write_time(p, error).time_since_epoch().count());
    // Set last, so that a file that vanishes between these calls does not count as existing.
    s.exists = !error;
    return s;
#endif
}

void startFileWatch(FileWatch& watch, const std::string& path, bool poll) {
    watch.path = path;
    std::filesystem::path p(path);
    watch.name = p.filename().string();
    watch.seen = fileSignature(path);
    watch.changing = false;
    watch.polledAt = Clock::now();
    watch.inotifyFd = -1;
#ifndef __linux__
    (void)poll;  // there is nothing but polling
#else
    if (poll) return;
    // A bare name such as "song.txt" has no parent path, and an empty folder name could not be
    // watched.
    std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    watch.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotifyFd >= 0 &&
        inotify_add_watch(watch.inotifyFd, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
        // If the folder cannot be watched, dropping the descriptor switches this watch to polling.
        close(watch.inotifyFd);
        watch.inotifyFd = -1;
    }
#endif
}

bool fileChanged(FileWatch& watch) {
    const Clock::time_point now = Clock::now();
    bool touched = false;
    if (watch.inotifyFd >= 0) {
        touched = eventsNameTheFile(watch);
    } else if (now - watch.polledAt >= PollEvery) {
        watch.polledAt = now;
        FileSignature s = fileSignature(watch.path);
        // During a change the comparison is with the settling signature. Against the last one
        // read, the file would differ at every poll, and each poll would restart the wait.
        touched = !(s == (watch.changing ? watch.settling : watch.seen));
    }
    if (touched) {
        watch.changing = true;
        watch.settling = fileSignature(watch.path);
        watch.changedAt = now;
        return false;
    }
    // A touch noted at 250 ms is checked again by the first call from 350 ms on.
    if (!watch.changing || now - watch.changedAt < SettleFor) return false;
    FileSignature s = fileSignature(watch.path);
    if (!(s == watch.settling)) {  // still being written
        watch.settling = s;
        watch.changedAt = now;
        return false;
    }
    // The change is closed even when the file is now missing or empty: that state becomes the last
    // one seen, and the write that follows counts as a new change.
    watch.changing = false;
    watch.seen = s;
    return s.exists && s.size > 0;
}

void stopFileWatch(FileWatch& watch) {
#ifdef __linux__
    if (watch.inotifyFd >= 0) close(watch.inotifyFd);
#endif
    // Makes a second call harmless, since the descriptor is closed only once.
    watch.inotifyFd = -1;
}
