// The terminal player of the Windows build in Wine's console, in a real terminal (tmux)
// playing to a private PulseAudio through Wine's driver: the view with its 16 track rows,
// the pause heard at the sink, the seek shown, and q ending with status 0 and the terminal
// given back; Ctrl+C ending with status 130.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"
#include "support/tmux_pane_posix.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The samples added to the recording since the last call.
struct RecordingTail {
    std::string path;
    std::streamoff read = 0;

    std::vector<float> fresh() {
        std::ifstream in(path, std::ios::binary);
        in.seekg(read);
        std::vector<float> samples;
        float sample;
        while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
            read += sizeof sample;
            samples.push_back(sample);
        }
        return samples;
    }
};

bool silent(const std::vector<float>& samples) {
    for (float s : samples)
        if (s != 0.0f) return false;
    return true;
}

struct WineConsoleTest : ::testing::Test {
    TempDir dir;
    PulseServer server;
    TmuxPane pane;
};

TEST_F(WineConsoleTest, ViewKeysPauseAndQuitInWinesConsole) {
    writeTonesSong(dir, 100);  // data/ and tones.song, sounding on every frame
    ASSERT_TRUE(server.start()) << server.problem;
    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, dir.file("recording.raw")));
    ASSERT_TRUE(pane.start(dir.file("tmux"), 90, 30, dir.path, server.environment()));
    const std::string command = std::string(TICKPLAY_WINE_RUN) + " " + TICKPLAY_WINDOWS_BUILD +
                                "/wine " + TICKPLAY_WINDOWS_BUILD +
                                "/tickplay.exe tones.song; echo EXIT $?";
    pane.line(command);
    // The key hints are the last rows drawn: under load Wine's console may still be drawing
    // the screen when the master meter shows.
    ASSERT_TRUE(pane.waitForText("q quit", 30000)) << pane.screenText();
    // The header, every one of the 16 track rows and the key hints, each on its own row.
    std::string screen = pane.screenText();
    EXPECT_NE(screen.find("tickplay  tones.song"), std::string::npos) << screen;
    for (const char* row : {"  1  mel", "   8  mel", "   9  drum", "  16  drum", "q quit"})
        EXPECT_NE(screen.find(row), std::string::npos) << row << " in\n" << screen;
    EXPECT_EQ(pane.format("#{cursor_flag}"), "0");

    RecordingTail tail{dir.file("recording.raw")};
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(silent(tail.fresh())) << "nothing heard while playing";

    pane.keys({"Space"});
    ASSERT_TRUE(pane.waitForText("PAUSED", 3000)) << pane.screenText();
    std::this_thread::sleep_for(400ms);  // what was on its way plays out
    tail.fresh();
    std::this_thread::sleep_for(600ms);
    std::vector<float> paused = tail.fresh();
    EXPECT_GT(paused.size(), 10000u) << "the recorder stopped";
    EXPECT_TRUE(silent(paused)) << "sound while paused";

    pane.keys({"Space"});
    ASSERT_TRUE(pane.waitForText("playing", 3000)) << pane.screenText();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(silent(tail.fresh())) << "nothing heard after the pause";

    // Home: back to tick 0, shown in the view. (Wine's console takes Home as ESC [ H, not as
    // the ESC [ 1 ~ that tmux sends for the key.)
    std::this_thread::sleep_for(1500ms);
    pane.keys({"Escape", "[", "H"});
    EXPECT_TRUE(pane.waitForText("time 0:00", 3000)) << pane.screenText();

    pane.keys({"q"});
    ASSERT_TRUE(pane.waitForText("EXIT 0", 10000)) << pane.screenText();
    EXPECT_EQ(pane.screenText().find("q quit"), std::string::npos) << pane.screenText();
    EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
    pane.line("echo typed");  // the shell has its keys back, echoed
    EXPECT_TRUE(pane.waitForText("echo typed", 5000)) << pane.screenText();

    // Ctrl+C (which Wine's console sends as its control event): status 130, put back too.
    pane.line("clear; " + command);
    ASSERT_TRUE(pane.waitForText("master", 30000)) << pane.screenText();
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.waitForText("EXIT 130", 10000)) << pane.screenText();
    EXPECT_EQ(pane.screenText().find("q quit"), std::string::npos) << pane.screenText();
    EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
}

}  // namespace
