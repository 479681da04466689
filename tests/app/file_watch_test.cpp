// The song file's watch: every way of saving counts once, after the file has settled, and a
// file left empty or removed is not offered for reading. Inotify and the 250 ms look at the
// file (the only way on Windows) alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/file_watch.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// How often fileChanged says so while it is asked every 10 ms for `span`.
int changesWithin(FileWatch& watch, std::chrono::milliseconds span) {
    int changes = 0;
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
        changes += fileChanged(watch) ? 1 : 0;
        std::this_thread::sleep_for(10ms);
    }
    return changes;
}

struct FileWatchTest : ::testing::TestWithParam<bool> {};  // true: polled

TEST_P(FileWatchTest, EverySaveCountsOnceAndAnEmptyOrMissingFileNotAtAll) {
    const bool poll = GetParam();
    TempDir dir;
    const std::string path = dir.file("song.txt");
    struct Case {
        const char* name;
        std::function<void()> save;
        int changes;
    };
    const Case cases[] = {
        {"rewritten", [&] { std::ofstream(path, std::ios::binary) << "wait 2\nloop 0 0\n"; }, 1},
        {"renamed over", [&] {
             std::ofstream(path + ".new", std::ios::binary) << "wait 3\nloop 0 0\n# longer\n";
             std::filesystem::rename(path + ".new", path);
         }, 1},
        {"written in parts", [&] {
             std::ofstream out(path, std::ios::binary | std::ios::trunc);
             for (int i = 0; i < 5; ++i) {
                 out << "# part " << i << "\n" << std::flush;
                 std::this_thread::sleep_for(30ms);
             }
         }, 1},
        {"emptied", [&] { std::ofstream(path, std::ios::binary | std::ios::trunc); }, 0},
        {"removed", [&] { std::filesystem::remove(path); }, 0},
        {"back again", [&] { std::ofstream(path, std::ios::binary) << "wait 4\nloop 0 0\n"; }, 1},
    };
    std::ofstream(path, std::ios::binary) << "wait 1\nloop 0 0\n";
    FileWatch watch;
    startFileWatch(watch, path, poll);
    EXPECT_EQ(changesWithin(watch, 300ms), 0) << "nothing changed yet";
    for (const Case& c : cases) {
        std::this_thread::sleep_for(20ms);  // a new modification time, also on coarse clocks
        c.save();
        // A change is seen within 250 ms and 100 ms to settle; a busy machine may take longer,
        // so the first one is waited for (up to 5 s), then 550 ms more must bring no other.
        int changes = 0;
        if (c.changes > 0)
            for (auto end = std::chrono::steady_clock::now() + 5s;
                 changes == 0 && std::chrono::steady_clock::now() < end;)
                changes += changesWithin(watch, 10ms);
        changes += changesWithin(watch, 550ms);
        EXPECT_EQ(changes, c.changes) << c.name;
    }
    stopFileWatch(watch);
}

INSTANTIATE_TEST_SUITE_P(Watches, FileWatchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Polled" : "Inotify"; });

}  // namespace
