// tickplay --watch playing to a private PulseAudio while the song's text is saved anew in the
// ways editors save: the recording is the old song up to a tick boundary and the new song,
// as a play of it from its beginning gives it, from there on; a save that does not read
// leaves the old song playing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"
#include "support/terminal_session_posix.h"

namespace {

constexpr int Ticks = 24;                  // 2.4 s of 100 ms ticks
constexpr size_t FramesPerTick = 4800;

// A different key on every tick, on a sine and a saw, so that no two ticks of the two songs
// sound alike. `shift` makes the second song; `padding` lengthens its text.
std::string tonesText(int shift, const std::string& padding = "") {
    std::string text = "# tones\nwait 100\nloop 0 " + std::to_string(Ticks) + "\ntrack 0\ninstrument 0\n";
    for (int t = 0; t < Ticks; ++t)
        text += std::to_string(t) + " " + std::to_string(30 + (t * 7 + shift) % 25) + " 1 " +
                std::to_string(150 + shift) + " 4\n";
    text += "track 1\ninstrument 1\n";
    for (int t = 0; t < Ticks; t += 3)
        text += std::to_string(t) + " " + std::to_string(20 + (t * 5 + shift) % 19) + " 2 90 9\n";
    return text + padding;
}

void writeAll(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
}

enum class Save { Rename, TruncateThenWrite, InPlace, BadText };

void save(Save how, const std::string& path, const std::string& text) {
    using std::chrono::milliseconds;
    switch (how) {
        case Save::Rename: {  // a new file beside it, renamed over it
            std::ofstream(path + ".tmp", std::ios::binary) << text;
            ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
            break;
        }
        case Save::TruncateThenWrite: {  // emptied, then written in two parts with pauses
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            std::this_thread::sleep_for(milliseconds(30));
            writeAll(fd, text.substr(0, text.size() / 2));
            std::this_thread::sleep_for(milliseconds(30));
            writeAll(fd, text.substr(text.size() / 2));
            close(fd);
            break;
        }
        case Save::InPlace: {  // overwritten from its first byte (the new text is longer)
            int fd = open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            writeAll(fd, text);
            close(fd);
            break;
        }
        case Save::BadText:
            std::ofstream(path, std::ios::binary) << "wait 100\nloop 0 4\ntrack 0\n0 A4 1 300\n";
            break;
    }
}

struct WatchPulseTest : ::testing::TestWithParam<Save> {};

TEST_P(WatchPulseTest, TheStreamSwitchesToTheSavedSongAtATickBoundary) {
    TempDir dir;
    writeTonesSong(dir);  // the data folder: waveform 0 a sine, 1 a saw
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    const std::string oldText = tonesText(0), newText = tonesText(3, "# saved again\n");
    std::ofstream(dir.file("old.txt"), std::ios::binary) << oldText;
    std::ofstream(dir.file("new.txt"), std::ios::binary) << newText;
    std::ofstream(dir.file("song.txt"), std::ios::binary) << oldText;

    auto run = [&](const std::vector<std::string>& arguments) {
        ProgramRun r;
        r.arguments = arguments;
        r.workingDirectory = dir.path;
        r.environment = server.environment();
        return r;
    };
    const std::string ticks = std::to_string(Ticks);
    std::vector<float> oldFrames = floatsOf(runProgram(run({"-t", ticks, "-o", "-", "old.txt"})).out);
    std::vector<float> newFrames = floatsOf(runProgram(run({"-t", ticks, "-o", "-", "new.txt"})).out);
    ASSERT_EQ(oldFrames.size(), Ticks * FramesPerTick * 2);
    ASSERT_EQ(newFrames.size(), oldFrames.size());

    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, dir.file("recording.raw")));
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        save(GetParam(), dir.file("song.txt"), newText);
    });
    ProgramResult played = runProgram(run({"--watch", "-t", ticks, "song.txt"}));
    editor.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor's own delay
    recorder.stop(2);
    ASSERT_EQ(played.exitStatus, 0) << played.err;

    // The recording from the song's first sound on (both songs sound from their first frame
    // after the silent phase-0 frame).
    std::vector<float> recorded = readFloats(dir.file("recording.raw"));
    size_t start = 0;
    while (start + 1 < recorded.size() && recorded[start] == 0.0f && recorded[start + 1] == 0.0f) start += 2;
    ASSERT_GE(start, 2u) << "nothing was recorded";
    start -= 2;  // the first frame of tick 0 is silent in both songs
    ASSERT_GE(recorded.size(), start + oldFrames.size()) << "the recording ends early";
    std::vector<float> heard(recorded.begin() + static_cast<long>(start),
                             recorded.begin() + static_cast<long>(start + oldFrames.size()));

    size_t reloads = 0;
    for (size_t at = 0; (at = played.err.find("reloaded at tick", at)) != std::string::npos; ++at) ++reloads;
    if (GetParam() == Save::BadText) {
        EXPECT_EQ(reloads, 0u);
        EXPECT_NE(played.err.find("song.txt:4: volume 300 is out of range (0 to 255)\n"), std::string::npos)
            << played.err;
        EXPECT_TRUE(heard == oldFrames) << "the old song goes on";
        return;
    }
    EXPECT_EQ(reloads, 1u) << played.err;
    // Old frames up to a tick boundary, new frames from there: find the tick.
    int switchTick = -1;
    for (int k = 1; k < Ticks && switchTick < 0; ++k) {
        size_t cut = k * FramesPerTick * 2;
        if (std::equal(heard.begin(), heard.begin() + static_cast<long>(cut), oldFrames.begin()) &&
            std::equal(heard.begin() + static_cast<long>(cut), heard.end(), newFrames.begin() + static_cast<long>(cut)))
            switchTick = k;
    }
    EXPECT_GE(switchTick, 5) << "the stream is not the old song, then the new one, at a tick boundary";
    EXPECT_NE(played.err.find("song.txt reloaded at tick " + std::to_string(switchTick) + "\n"), std::string::npos)
        << played.err;
}

std::string saveName(const ::testing::TestParamInfo<Save>& info) {
    static const char* const Names[] = {"Rename", "TruncateThenWrite", "InPlace", "BadText"};
    return Names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(SavePatterns, WatchPulseTest,
                         ::testing::Values(Save::Rename, Save::TruncateThenWrite, Save::InPlace,
                                           Save::BadText),
                         saveName);

// On a terminal the reload's outcome is a line of the view, which never scrolls: the error
// of a save that does not read, then the reload of one that does.
TEST(WatchTerminal, TheViewShowsWhatAReloadCameTo) {
    using namespace std::chrono_literals;
    TempDir dir;
    writeTonesSong(dir);
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    std::ofstream(dir.file("song.txt"), std::ios::binary) << tonesText(0);
    TerminalSession terminal;
    ASSERT_TRUE(terminal.start("'" + std::string(TICKPLAY_BINARY) + "' --watch song.txt; echo $? >status",
                               server.environment(), dir.path));
    ASSERT_TRUE(terminal.waitForText("song.txt", 5s)) << terminal.screenText();
    save(Save::BadText, dir.file("song.txt"), "");
    EXPECT_TRUE(terminal.waitForText("song.txt:4: volume 300 is out of range (0 to 255)", 3s))
        << terminal.screenText();
    save(Save::Rename, dir.file("song.txt"), tonesText(3));
    EXPECT_TRUE(terminal.waitForText("tickplay: song.txt reloaded at tick", 3s)) << terminal.screenText();
    EXPECT_EQ(terminal.screenText().find("volume 300"), std::string::npos) << "the newer line replaces it";
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(5s), 0);
    EXPECT_FALSE(terminal.scrolled) << terminal.screenText();
}

// A save far too big to be a song (3 GB, sparse), under a limit of 1 GiB of address space:
// one line says why it was not taken, and the old song plays on to its end.
TEST(WatchPulse, ASaveTooBigForASongIsReportedAndTheOldSongGoesOn) {
    TempDir dir;
    writeTonesSong(dir);
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    std::ofstream(dir.file("song.txt"), std::ios::binary) << tonesText(0);
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::ofstream(dir.file("big.txt"), std::ios::binary) << "wait 100\n";
        std::filesystem::resize_file(dir.file("big.txt"), 3000000000u);
        std::filesystem::rename(dir.file("big.txt"), dir.file("song.txt"));
    });
    ProgramRun play;
    play.arguments = {"--watch", "-t", std::to_string(Ticks), "song.txt"};
    play.workingDirectory = dir.path;
    play.environment = server.environment();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    play.addressSpaceLimit = 1ull << 30;  // (the sanitizers' shadow memory alone is far more)
#endif
    ProgramResult r = runProgram(play);
    editor.join();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("song.txt: too big for a song file (3000000000 bytes; at most 64 MiB is "
                         "read, and the largest song is about 5.3 MB)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[" + std::to_string(Ticks - 1) + " "), std::string::npos) << "played to its end";
}

}  // namespace
