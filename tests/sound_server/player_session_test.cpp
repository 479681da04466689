// The player in a real terminal (tmux, with an interactive bash and its job control), playing
// to a private PulseAudio: Ctrl-Z and fg, small windows, a terminal without cursor movement,
// standard error thrown away, and lists of songs heard at the sink.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"
#include "support/terminal_session_posix.h"
#include "support/tmux_pane_posix.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t Rate = 48000;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the file exists with something in it; its text, or "" when the time is up.
std::string waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        std::string text = readText(path);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

// A short song that sounds on every frame: a sine on track 0, its key moving every tick from
// `key` on, looping over ticks 0 to 6.
std::string writeShortSong(const TempDir& dir, const std::string& name, uint8_t key) {
    SongBuilder song;
    song.wait(100).loop(0, 6);
    for (uint32_t t = 0; t < 6; ++t)
        song.track(0).instrument(0).note(t, static_cast<uint8_t>(key + 3 * t), 1, 200, 6);
    song.track(1).instrument(1).note(0, static_cast<uint8_t>(key - 12), 6, 60, 6);
    return song.writeTo(dir.file(name));
}

struct PlayerSessionTest : ::testing::Test {
    TempDir dir;
    PulseServer server;
    TmuxPane pane;

    void SetUp() override {
        writeTonesSong(dir);  // the waveform bank: 0 a sine, 1 a saw
        ASSERT_TRUE(server.start()) << server.problem;
    }

    void startPane(int width, int height, std::vector<std::string> environment = {}) {
        std::vector<std::string> entries = server.environment();
        entries.insert(entries.end(), environment.begin(), environment.end());
        ASSERT_TRUE(pane.start(dir.file("tmux"), width, height, dir.path, entries))
            << "cannot start tmux";
    }

    // The line bash runs: the terminal's settings before, tickplay with these words (its
    // process id written first), its status after.
    void run(const std::string& words) {
        pane.line("stty -g >before; bash -c 'echo $$ >pid; exec \"$0\" \"$@\"' '" +
                  std::string(TICKPLAY_BINARY) + "' " + words + "; echo $? >status");
    }

    pid_t player() { return static_cast<pid_t>(std::stol("0" + waitForFile(dir.file("pid"), 5s))); }

    std::string paneFormat(const char* format) { return pane.format(format); }

    std::vector<float> render(const std::vector<std::string>& words) {
        ProgramRun run;
        run.arguments = {"-o", "-"};
        run.arguments.insert(run.arguments.end(), words.begin(), words.end());
        run.workingDirectory = dir.path;
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return floatsOf(r.out);
    }
};

// Ctrl-Z from the keyboard and SIGTSTP from outside alike.
struct Suspension {
    const char* name;
    bool key;
};

class PlayerSuspendTest : public PlayerSessionTest,
                          public ::testing::WithParamInterface<Suspension> {};

TEST_P(PlayerSuspendTest, GivesTheTerminalBackAndTakesItAgainOnFg) {
    startPane(100, 30);
    writeShortSong(dir, "a.song", 40);
    run("a.song");
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    pid_t pid = player();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(300ms);  // the sound is under way
    if (GetParam().key)
        pane.keys({"C-z"});
    else
        kill(pid, SIGTSTP);
    ASSERT_TRUE(pane.waitForText("Stopped", 5000)) << pane.screenText();
    // While it is stopped: the settings as they were, the shell's screen, the cursor shown,
    // the sound paused.
    pane.line("stty -g >during");
    EXPECT_EQ(waitForFile(dir.file("during"), 5s), readText(dir.file("before")));
    EXPECT_EQ(paneFormat("#{alternate_on}"), "0");
    EXPECT_EQ(paneFormat("#{cursor_flag}"), "1");
    ProgramRun list;
    list.program = "pactl";
    list.arguments = {"list", "sink-inputs"};
    list.environment = server.environment();
    EXPECT_NE(runProgram(list).out.find("Corked: yes"), std::string::npos)
        << "the sound was not paused";

    pane.line("fg");
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    std::this_thread::sleep_for(200ms);
    std::string screen = pane.screenText();
    EXPECT_EQ(paneFormat("#{alternate_on}"), "1");
    EXPECT_EQ(paneFormat("#{cursor_flag}"), "0");
    for (const char* whole : {"tickplay  a.song", "playing", "tick ", ">  1  mel", "  16  drum",
                              "master", "q quit"})
        EXPECT_NE(screen.find(whole), std::string::npos) << whole << "\n" << screen;
    EXPECT_EQ(screen.find("Stopped"), std::string::npos) << "the view is not whole\n" << screen;
    pane.keys({"q"});
    for (auto end = Clock::now() + 5s; paneFormat("#{alternate_on}") != "0" && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    // (bash went on with the line when the job stopped; fg gives the job's own status.)
    pane.line("echo $? >ended; stty -g >after");
    EXPECT_EQ(waitForFile(dir.file("ended"), 5s), "0\n");
    EXPECT_EQ(waitForFile(dir.file("after"), 5s), readText(dir.file("before")));
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayerSuspendTest,
                         ::testing::Values(Suspension{"CtrlZ", true}, Suspension{"Sigtstp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Window {
    int width, height;
};

class PlayerWindowTest : public PlayerSessionTest, public ::testing::WithParamInterface<Window> {};

TEST_P(PlayerWindowTest, ShowsTheChosenTrackWithNothingWrappedOrScrolled) {
    const Window window = GetParam();
    startPane(window.width, window.height);
    writeShortSong(dir, "a.song", 40);
    run("a.song");
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    pane.keys({"Up"});  // from track 1 up: track 16
    ASSERT_TRUE(pane.waitForText("> 16", 2000)) << pane.screenText();
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> rows = pane.screen();
    std::string text = pane.screenText();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("tickplay", 0), 0u) << "scrolled:\n" << text;
    EXPECT_LE(static_cast<int>(rows.size()), window.height);
    for (const std::string& row : rows)
        EXPECT_LT(static_cast<int>(row.size()), window.width) << "wrapped:\n" << text;
    EXPECT_NE(text.find("master"), std::string::npos) << text;
    EXPECT_NE(text.find("q quit"), std::string::npos) << text;
    pane.keys({"q"});
    EXPECT_EQ(waitForFile(dir.file("status"), 5s), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerWindowTest,
                         ::testing::Values(Window{40, 12}, Window{30, 8}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(PlayerSessionTest, StandardErrorThrownAwayStillShowsTheViewAndTakesTheKeys) {
    startPane(100, 30);
    writeShortSong(dir, "a.song", 40);
    run("a.song 2>/dev/null");
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    pane.keys({"q"});
    EXPECT_EQ(waitForFile(dir.file("status"), 5s), "0\n");
}

TEST_F(PlayerSessionTest, ATerminalWithoutCursorMovesGetsAStatusLineAndNoEscapeByte) {
    writeShortSong(dir, "a.song", 40);
    TerminalSession terminal;
    std::vector<std::string> environment = server.environment();
    environment.push_back("TERM=dumb");
    ASSERT_TRUE(terminal.start("'" + std::string(TICKPLAY_BINARY) + "' a.song", environment,
                               dir.path));
    ASSERT_TRUE(terminal.waitForText("playing", 5s)) << terminal.output;
    terminal.type("h");  // the help as plain lines
    ASSERT_TRUE(terminal.waitForText("any key closes this", 2s)) << terminal.output;
    terminal.type("x");  // a key of no use closes it too
    terminal.readFor(200ms);
    terminal.type(" ");
    ASSERT_TRUE(terminal.waitForText("PAUSED", 2s)) << terminal.output;
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(5s), 0);
    EXPECT_EQ(terminal.output.find('\x1b'), std::string::npos) << terminal.output;
    EXPECT_NE(terminal.output.find("tickplay  a.song"), std::string::npos) << terminal.output;
}

// l: the loop limit on ends the song after the pass being played, with the fade; off again
// it plays on for ever.
TEST_F(PlayerSessionTest, TheLoopLimitKeyEndsThePlayAfterThePassOrNot) {
    startPane(100, 30);
    writeShortSong(dir, "a.song", 40);  // a pass of 0.6 s
    run("--ticks 100000 --fade 0.2 a.song");  // (--fade needs an end to fade from)
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    EXPECT_EQ(pane.screenText().find("(for ever)"), std::string::npos) << pane.screenText();
    pane.keys({"l"});  // off: for ever
    ASSERT_TRUE(pane.waitForText("(for ever)", 2000)) << pane.screenText();
    std::this_thread::sleep_for(1500ms);  // more than a pass and the fade
    EXPECT_EQ(readText(dir.file("status")), "") << "it ended with the limit off";
    pane.keys({"l"});  // on: the end of this pass, then the fade
    EXPECT_EQ(waitForFile(dir.file("status"), 3s), "0\n") << pane.screenText();
}

// Page Down and Page Up go from pass to pass: the intro's end (the loop start), each jump
// back, and back again.
TEST_F(PlayerSessionTest, PagesGoToTheStartsOfThePasses) {
    SongBuilder song;
    song.wait(100).loop(20, 50);  // an intro of 2 s, then passes of 3 s
    for (uint32_t t = 0; t < 50; ++t)
        song.track(0).instrument(0).note(t, static_cast<uint8_t>(30 + t % 20), 1, 200, 6);
    song.writeTo(dir.file("passes.song"));
    startPane(100, 30);
    run("passes.song");
    ASSERT_TRUE(pane.waitForText("master", 5000)) << pane.screenText();
    const struct {
        const char* key;
        const char* time;  // where the time heard goes on from
    } steps[] = {
        {"NPage", "time 0:02."}, {"NPage", "time 0:05."}, {"NPage", "time 0:08."},
        {"PPage", "time 0:05."}, {"PPage", "time 0:02."}, {"PPage", "time 0:00."},
    };
    for (const auto& step : steps) {
        pane.keys({step.key});
        EXPECT_TRUE(pane.waitForText(step.time, 1000)) << step.key << " " << step.time << "\n"
                                                       << pane.screenText();
        std::this_thread::sleep_for(150ms);
    }
    pane.keys({"q"});
    EXPECT_EQ(waitForFile(dir.file("status"), 5s), "0\n");
}

// Three short songs, the second broken: the first and the third play, one right after the
// other, each two passes and the fade; the run ends with status 1.
TEST_F(PlayerSessionTest, AListPlaysItsSongsInTurnAndSkipsOneThatDoesNotLoad) {
    writeShortSong(dir, "a.song", 40);
    std::ofstream(dir.file("b.txt")) << "wait 100\nloop 0 to\n";
    writeShortSong(dir, "c.song", 47);
    const std::vector<std::string> limits = {"--loops", "2", "--fade", "0.5"};
    std::vector<float> expected;
    for (const char* song : {"a.song", "c.song"}) {
        std::vector<std::string> words = limits;
        words.push_back(song);
        std::vector<float> part = render(words);
        ASSERT_GT(part.size(), 2 * Rate);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, dir.file("sink.raw")));
    startPane(100, 30);
    run("--loops 2 --fade 0.5 a.song b.txt c.song");
    ASSERT_TRUE(pane.waitForText("(1/3)", 5000)) << pane.screenText();
    ASSERT_TRUE(pane.waitForText("b.txt:2:", 5000)) << "the broken song is not told\n"
                                                     << pane.screenText();
    EXPECT_NE(pane.screenText().find("c.song  (3/3)"), std::string::npos) << pane.screenText();
    EXPECT_EQ(waitForFile(dir.file("status"), 10s), "1\n");
    std::this_thread::sleep_for(200ms);
    recorder.stop(2);

    std::vector<float> recorded = readFloats(dir.file("sink.raw"));
    size_t at = 0;
    while (2 * at + 1 < recorded.size() && recorded[2 * at] == 0 && recorded[2 * at + 1] == 0)
        ++at;
    // (The song, like the recording, may begin with silent frames.)
    size_t lead = 0;
    while (expected[2 * lead] == 0 && expected[2 * lead + 1] == 0) ++lead;
    expected.erase(expected.begin(), expected.begin() + 2 * static_cast<long>(lead));
    ASSERT_LT(2 * at + expected.size(), recorded.size() + 1) << "the recording is too short";
    size_t same = 0;
    while (same < expected.size() && recorded[2 * at + same] == expected[same]) ++same;
    EXPECT_EQ(same, expected.size())
        << "the recording leaves the two renders at frame " << same / 2 << " of "
        << expected.size() / 2 << " (" << recorded[2 * at + same] << " for "
        << expected[same] << ")";
    for (size_t i = 2 * at + expected.size(); i < recorded.size(); ++i)
        ASSERT_EQ(recorded[i], 0.0f) << "sound after the list's end";
}

TEST_F(PlayerSessionTest, NextAndPreviousSkipASongThatDoesNotLoad) {
    writeShortSong(dir, "a.song", 40);
    std::ofstream(dir.file("b.txt")) << "wait 100\nloop 0 to\n";
    writeShortSong(dir, "c.song", 47);
    startPane(100, 30);
    run("a.song b.txt c.song");
    ASSERT_TRUE(pane.waitForText("a.song  (1/3)", 5000)) << pane.screenText();
    EXPECT_NE(pane.screenText().find("next b.txt"), std::string::npos) << pane.screenText();
    pane.keys({"n"});
    ASSERT_TRUE(pane.waitForText("c.song  (3/3)", 2000)) << pane.screenText();
    EXPECT_NE(pane.screenText().find("b.txt:2:"), std::string::npos) << pane.screenText();
    pane.keys({"p"});
    ASSERT_TRUE(pane.waitForText("a.song  (1/3)", 2000)) << pane.screenText();
    pane.keys({"p"});  // before the first: the first again, from its beginning
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(pane.screenText().find("a.song  (1/3)"), std::string::npos) << pane.screenText();
    EXPECT_NE(pane.screenText().find("time 0:00"), std::string::npos) << pane.screenText();
    pane.keys({"q"});
    EXPECT_EQ(waitForFile(dir.file("status"), 5s), "1\n") << "a song did not load";

    // With --repeat the list wraps around: back from the first song is the last.
    std::filesystem::remove(dir.file("status"));
    run("--repeat a.song c.song");
    ASSERT_TRUE(pane.waitForText("a.song  (1/2)", 5000)) << pane.screenText();
    pane.keys({"p"});
    ASSERT_TRUE(pane.waitForText("c.song  (2/2)", 2000)) << pane.screenText();
    EXPECT_NE(pane.screenText().find("next a.song"), std::string::npos) << pane.screenText();
    pane.keys({"q"});
    EXPECT_EQ(waitForFile(dir.file("status"), 5s), "0\n");
}

// Off a terminal: the songs one after another, each named in a line of its own when it
// starts; --shuffle plays each once, in some order; -v tells the underruns at the end.
TEST_F(PlayerSessionTest, ThePlainLineNamesEachSongOfAList) {
    std::string config = dir.file("alsa.conf");
    writeAlsaConfig(config, fileSinkPcm(dir.file("out.raw")));
    for (const char* name : {"a.song", "b.song", "c.song"}) writeShortSong(dir, name, 40);
    for (bool shuffle : {false, true}) {
        ProgramRun run;
        run.arguments = {"-v", "-t", "2", "a.song", "b.song", "c.song"};
        if (shuffle) run.arguments.insert(run.arguments.begin(), "--shuffle");
        run.workingDirectory = dir.path;
        run.environment = {"ALSA_CONFIG_PATH=" + config};
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<std::string> named;
        for (size_t at = 0; (at = r.err.find("tickplay: ", at)) != std::string::npos; ++at) {
            size_t end = r.err.find('\n', at);
            std::string line = r.err.substr(at, end - at);
            if (line.find(".song (") != std::string::npos) named.push_back(line);
        }
        if (!shuffle) {
            EXPECT_EQ(named, (std::vector<std::string>{"tickplay: a.song (1/3)",
                                                       "tickplay: b.song (2/3)",
                                                       "tickplay: c.song (3/3)"}))
                << r.err;
        }
        std::sort(named.begin(), named.end());
        ASSERT_EQ(named.size(), 3u) << r.err;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(named[i].substr(0, 18), std::string("tickplay: ") + "abc"[i] + ".song (")
                << r.err;
        EXPECT_NE(r.err.find("\ntickplay: underruns: 0\n"), std::string::npos) << r.err;
    }
}

// The non-song warning on the plain line: once, before the status lines, and never for a song.
TEST_F(PlayerSessionTest, ThePlainLineWarnsOnceOfAFileThatIsNoSong) {
    std::string config = dir.file("alsa.conf");
    writeAlsaConfig(config, fileSinkPcm(dir.file("out.raw")));
    std::filesystem::copy_file(sourcePath("README.md"), dir.file("README.md"));
    writeShortSong(dir, "a.song", 40);
    for (const char* file : {"README.md", "a.song"}) {
        ProgramRun run;
        run.arguments = {"-t", "3", file};
        run.workingDirectory = dir.path;
        run.environment = {"ALSA_CONFIG_PATH=" + config};
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::string warning = std::string("tickplay: ") + file + " does not look like a song (";
        size_t found = r.err.find(warning);
        if (std::string(file) == "a.song") {
            EXPECT_EQ(found, std::string::npos) << r.err;
        } else {
            ASSERT_NE(found, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(warning, found + 1), std::string::npos) << "told twice";
            EXPECT_LT(found, r.err.find("[0 (")) << r.err;
        }
    }
}

}  // namespace
