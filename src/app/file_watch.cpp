#include "app/file_watch.h"

#include <algorithm>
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

#ifdef __linux__
constexpr uint32_t WatchedEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The folders to watch: the file's own (by its absolute name, so that a folder created anew
// is found again) and, for a symbolic link, its target's.
std::vector<WatchedFolder> wantedFolders(const std::string& path) {
    std::vector<WatchedFolder> wanted;
    auto add = [&](const std::filesystem::path& file) {
        std::string folder = file.parent_path().string(), name = file.filename().string();
        for (WatchedFolder& w : wanted)
            if (w.folder == folder) {
                if (std::find(w.names.begin(), w.names.end(), name) == w.names.end())
                    w.names.push_back(name);
                return;
            }
        wanted.push_back({folder, {name}, -1});
    };
    std::error_code error;
    std::filesystem::path given = std::filesystem::absolute(path, error).lexically_normal();
    if (error) return wanted;
    add(given);
    // The link's target, followed by hand: it is watched for also while it is missing.
    std::filesystem::path target = given;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, error); ++hops) {
        std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = (next.is_absolute() ? next : target.parent_path() / next).lexically_normal();
    }
    if (target != given) add(target);
    return wanted;
}

// Brings the watches up to date with what the file (and its link) is now; true when a
// folder is watched that was not before (one created anew: its file may be there again).
bool refreshWatches(FileWatch& watch) {
    std::vector<WatchedFolder> wanted = wantedFolders(watch.path);
    bool added = false;
    for (WatchedFolder& w : wanted) {
        for (const WatchedFolder& had : watch.folders)
            if (had.folder == w.folder) w.wd = had.wd;
        if (w.wd < 0) {
            w.wd = inotify_add_watch(watch.inotifyFd, w.folder.c_str(), WatchedEvents);
            added = added || w.wd >= 0;
        }
    }
    for (const WatchedFolder& had : watch.folders) {
        bool kept = false;
        for (const WatchedFolder& w : wanted) kept = kept || (had.wd >= 0 && w.wd == had.wd);
        if (had.wd >= 0 && !kept) inotify_rm_watch(watch.inotifyFd, had.wd);
    }
    watch.folders = std::move(wanted);
    return added;
}
#endif

// Reads the inotify events that have come; true when one names the file, or a watched folder
// went away.
bool eventsNameTheFile(FileWatch& watch) {
#ifdef __linux__
    bool named = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(watch.inotifyFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            for (WatchedFolder& w : watch.folders) {
                if (w.wd != e->wd) continue;
                if (e->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
                    // Gone (or moved away: what is watched is the name): looked for again.
                    if (e->mask & IN_MOVE_SELF) inotify_rm_watch(watch.inotifyFd, w.wd);
                    w.wd = -1;
                    named = true;
                } else if (e->len > 0) {
                    for (const std::string& name : w.names) named = named || name == e->name;
                }
            }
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
    watch.folders.clear();
    watch.seen = fileSignature(path);
    watch.changing = false;
    watch.polledAt = Clock::now();
    watch.inotifyFd = -1;
#ifndef __linux__
    (void)poll;  // there is nothing but polling
#else
    if (poll) return;
    watch.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotifyFd < 0) return;
    refreshWatches(watch);
    if (watch.folders.empty() || watch.folders.front().wd < 0) {  // polled after all
        close(watch.inotifyFd);
        watch.inotifyFd = -1;
        watch.folders.clear();
    }
#endif
}

bool fileChanged(FileWatch& watch) {
    const Clock::time_point now = Clock::now();
    bool touched = false;
    if (watch.inotifyFd >= 0) {
        touched = eventsNameTheFile(watch);
#ifdef __linux__
        bool lost = false;
        for (const WatchedFolder& w : watch.folders) lost = lost || w.wd < 0;
        // A link may now name another file; a folder that went away may be back.
        if (touched || (lost && now - watch.polledAt >= PollEvery)) {
            watch.polledAt = now;
            touched = refreshWatches(watch) || touched;
        }
#endif
    } else if (now - watch.polledAt >= PollEvery) {
        watch.polledAt = now;
        FileSignature s = fileSignature(watch.path);
        touched = !(s == (watch.changing ? watch.settling : watch.seen));
    }
    if (touched) {
        watch.changing = true;
        watch.settling = fileSignature(watch.path);
        watch.changedAt = now;
        return false;
    }
    if (!watch.changing || now - watch.changedAt < SettleFor) return false;
    FileSignature s = fileSignature(watch.path);
    if (!(s == watch.settling)) {  // still being written
        watch.settling = s;
        watch.changedAt = now;
        return false;
    }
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
