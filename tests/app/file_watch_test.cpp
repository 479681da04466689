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

// The changes a save brings. A change is seen within 250 ms and 100 ms to settle; a busy
// machine may take longer, so the first one is waited for (up to 5 s) when one is expected,
// then 550 ms more must bring no other.
int changesOfASave(FileWatch& watch, int expected) {
    int changes = 0;
    if (expected > 0)
        for (auto end = std::chrono::steady_clock::now() + 5s;
             changes == 0 && std::chrono::steady_clock::now() < end;)
            changes += changesWithin(watch, 10ms);
    return changes + changesWithin(watch, 550ms);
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
        EXPECT_EQ(changesOfASave(watch, c.changes), c.changes) << c.name;
    }
    stopFileWatch(watch);
}

// A song named through a symbolic link in another folder is watched at its target; a folder
// removed and made again is watched again.
TEST_P(FileWatchTest, ALinkIsWatchedAtItsTargetAndAFolderMadeAgainIsWatchedAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "no symbolic links here (Wine makes none)";
#endif
    const bool poll = GetParam();
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("songs"));
    fs::create_directories(dir.file("play"));
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::string target = dir.file("songs/song.txt");
    write(target, "wait 1\nloop 0 0\n");
    std::error_code linkError;
    fs::create_symlink("../songs/song.txt", dir.file("play/link.txt"), linkError);
    if (linkError) GTEST_SKIP() << "no symbolic links here (Wine): " << linkError.message();
    struct Case {
        const char* name;
        std::function<void()> save;
        int changes;
    };
    const Case cases[] = {
        {"the target rewritten", [&] { write(target, "wait 2\nloop 0 0\n"); }, 1},
        {"the target renamed over", [&] {
             write(target + ".new", "wait 3\nloop 0 0\n# longer\n");
             fs::rename(target + ".new", target);
         }, 1},
        {"its folder removed", [&] { fs::remove_all(dir.file("songs")); }, 0},
        {"its folder made again", [&] {
             fs::create_directories(dir.file("songs"));
             write(target, "wait 4\nloop 0 0\n");
         }, 1},
        {"then rewritten", [&] { write(target, "wait 5\nloop 0 0\n# again\n"); }, 1},
        {"the link's own folder removed", [&] { fs::remove_all(dir.file("play")); }, 0},
        {"and made again with the link", [&] {
             fs::create_directories(dir.file("play"));
             fs::create_symlink("../songs/song.txt", dir.file("play/link.txt"));
         }, 1},
        {"the target rewritten once more", [&] { write(target, "wait 6\nloop 0 0\n"); }, 1},
    };
    FileWatch watch;
    startFileWatch(watch, dir.file("play/link.txt"), poll);
    EXPECT_EQ(changesWithin(watch, 300ms), 0) << "nothing changed yet";
    for (const Case& c : cases) {
        std::this_thread::sleep_for(20ms);
        c.save();
        EXPECT_EQ(changesOfASave(watch, c.changes), c.changes) << c.name;
    }
    stopFileWatch(watch);
}

INSTANTIATE_TEST_SUITE_P(Watches, FileWatchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Polled" : "Inotify"; });

}  // namespace
