// Watching the song file for --watch: inotify on the file's folder on Linux (so that a file
// renamed over it counts too), and for a symbolic link on its target's folder as well; a
// look at its size and modification time every 250 ms where inotify is missing and on
// Windows. A folder that goes away is looked for every 250 ms and watched again once it is
// back. A change counts once the file has stayed the same for 100 ms, so a file still being
// written is not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct FileSignature {
    bool exists = false;
    uintmax_t size = 0;
    int64_t modified = 0;  // the file system's time stamp, in its own units
    bool operator==(const FileSignature&) const = default;
};

// A folder inotify watches, for these names in it; wd -1 while it cannot be watched (it is
// not there).
struct WatchedFolder {
    std::string folder;
    std::vector<std::string> names;
    int wd = -1;
};

struct FileWatch {
    std::string path;
    std::vector<WatchedFolder> folders;  // the file's, and its target's when it is a link
    int inotifyFd = -1;    // -1: polled
    FileSignature seen;    // as it was when last read
    FileSignature settling;  // a change not yet settled
    bool changing = false;
    std::chrono::steady_clock::time_point changedAt, polledAt;
};

FileSignature fileSignature(const std::string& path);

// Starts watching; the file as it is now counts as read. `poll`: look at the file every
// 250 ms even where inotify is there.
void startFileWatch(FileWatch& watch, const std::string& path, bool poll = false);

// Called between ticks: true once for each change that has settled and left a file that is
// there and not empty (a save that truncates first is read only once it is written).
bool fileChanged(FileWatch& watch);

void stopFileWatch(FileWatch& watch);
