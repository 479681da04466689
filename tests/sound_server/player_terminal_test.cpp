// The player as a person meets it: tickplay started by bash in a pseudo-terminal of its own,
// playing through ALSA's "default" to a private PulseAudio whose stream for it is recorded
// with parec. Keys pause (the stream stops and goes on with no frame lost or repeated), seek,
// mute, change the gain and quit; the view shows every track and never scrolls; the terminal
// is left exactly as it was however the program ends, and no typed key reaches the shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t Rate = 48000;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 600 ticks (a minute of 100 ms ticks) in which two tracks change note every 3 and every 5
// ticks, with keys that do not repeat in step, so that no stretch of the sound repeats; it
// loops. Without the first track it is what muting that track leaves. `up`: the second track
// a tone higher (what a live reload brings).
std::string writePlayerSong(const TempDir& dir, bool firstTrack, uint16_t wait = 100,
                            bool up = false) {
    SongBuilder song;
    song.wait(wait).loop(0, 600);
    if (firstTrack)
        for (uint32_t i = 0; i < 200; ++i)
            song.track(0).instrument(0).note(3 * i, static_cast<uint8_t>(30 + (i * 7) % 29), 3,
                                             160, static_cast<uint8_t>(i % 13));
    for (uint32_t i = 0; i < 120; ++i)
        song.track(1).instrument(1).note(5 * i, static_cast<uint8_t>(20 + (up ? 2 : 0) + (i * 5) % 23),
                                         5, 70, 6);
    std::string name = wait == 100 ? "player" : "player-" + std::to_string(wait);
    if (up) name += "-up";
    return song.writeTo(dir.file(name + (firstTrack ? ".song" : "-1.song")));
}

// The longest run of frames that are 0 in both channels, from frame `from` to `to`.
size_t longestZeroRun(const std::vector<float>& recording, size_t from, size_t to) {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to && 2 * i + 1 < recording.size(); ++i) {
        run = recording[2 * i] == 0 && recording[2 * i + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Where `frames` frames of the recording from `at` on appear in the reference, searched from
// `from` to `to`; -1 when nowhere.
long findFrames(const std::vector<float>& reference, const std::vector<float>& recording,
                size_t at, size_t frames, size_t from, size_t to) {
    if (2 * (at + frames) > recording.size()) return -1;
    for (size_t r = from; r <= to && 2 * (r + frames) <= reference.size(); ++r) {
        size_t i = 0;
        while (i < 2 * frames && reference[2 * r + i] == recording[2 * at + i]) ++i;
        if (i == 2 * frames) return static_cast<long>(r);
    }
    return -1;
}

// How many frames from recording[at] on equal reference[from] on.
size_t matchingFrames(const std::vector<float>& reference, size_t from,
                      const std::vector<float>& recording, size_t at) {
    size_t n = 0;
    while (2 * (at + n) + 1 < recording.size() && 2 * (from + n) + 1 < reference.size() &&
           recording[2 * (at + n)] == reference[2 * (from + n)] &&
           recording[2 * (at + n) + 1] == reference[2 * (from + n) + 1])
        ++n;
    return n;
}

// The first frame from `at` on that is not silent (both channels 0), or the frame count.
size_t skipSilence(const std::vector<float>& recording, size_t at) {
    while (2 * at + 1 < recording.size() && recording[2 * at] == 0 && recording[2 * at + 1] == 0)
        ++at;
    return std::min(at, recording.size() / 2);
}

// What a process's main thread is doing: the system call it is blocked in (-1 when it is
// running) and how often it has blocked so far (each wait that ended counts one).
struct MainThreadWait {
    long syscall = -1;
    long voluntarySwitches = -1;
};
MainThreadWait mainThreadWait(pid_t pid) {
    MainThreadWait wait;
    std::istringstream syscall(readText("/proc/" + std::to_string(pid) + "/syscall"));
    std::string first;
    syscall >> first;
    if (first != "running" && !first.empty()) wait.syscall = std::stol(first);
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            wait.voluntarySwitches = std::stol(line.substr(line.find(':') + 1));
    return wait;
}

struct PlayerTerminalTest : ::testing::Test {
    TempDir dir;
    PulseServer server;
    TerminalSession terminal;
    BackgroundProgram recorder;

    void SetUp() override {
        writeTonesSong(dir);  // the waveform bank: 0 a sine, 1 a saw
        for (uint16_t wait : {100, 3000})
            for (bool up : {false, true}) {
                writePlayerSong(dir, true, wait, up);
                writePlayerSong(dir, false, wait, up);
            }
        ASSERT_TRUE(server.start()) << server.problem;
    }

    std::vector<float> render(const std::string& song, int ticks) {
        return render({"-t", std::to_string(ticks), song});
    }

    std::vector<float> render(std::vector<std::string> words) {
        ProgramRun run;
        words.insert(words.begin(), {"-o", "-"});
        run.arguments = words;
        run.workingDirectory = dir.path;
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return floatsOf(r.out);
    }

    // bash runs tickplay with these words, noting its status and the terminal's settings
    // before and after, and then what is left to read on the terminal.
    void start(const std::string& words) {
        std::string script = "stty -g >before; '" + std::string(TICKPLAY_BINARY) + "' " + words +
                             "; echo $? >status; stty -g >after; "
                             "IFS= read -r -t 0.3 left; printf %s \"$left\" >left";
        ASSERT_TRUE(terminal.start(script, server.environment(), dir.path));
    }

    int finish() {
        int status = terminal.waitForExit(10s);
        EXPECT_NE(status, -1) << "the shell did not end";
        EXPECT_EQ(readText(dir.file("after")), readText(dir.file("before")))
            << "the terminal's settings changed";
        EXPECT_NE(readText(dir.file("before")), "");
        EXPECT_EQ(readText(dir.file("left")), "") << "input left for the shell";
        std::string text = readText(dir.file("status"));
        return text.empty() ? -1 : std::stoi(text);
    }

    // Waits for the player's stream at the server, then records it alone (until ALSA's pulse
    // plugin makes a new one: after a drop).
    void recordStream() {
        ProgramRun list;
        list.program = "pactl";
        list.arguments = {"list", "short", "sink-inputs"};
        list.environment = server.environment();
        std::string index;
        for (auto end = Clock::now() + 5s; index.empty() && Clock::now() < end;) {
            std::istringstream(runProgram(list).out) >> index;
            if (index.empty()) std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(index.empty()) << "the player's stream never reached the server";
        ASSERT_TRUE(recorder.start({"parec", "--monitor-stream=" + index, "--format=float32le",
                                    "--rate=48000", "--channels=2", "--raw", "--latency-msec=10"},
                                   server.environment(), dir.file("stream.raw")));
    }

    // The server's streams now, by their numbers.
    std::vector<std::string> sinkInputs() {
        ProgramRun list;
        list.program = "pactl";
        list.arguments = {"list", "short", "sink-inputs"};
        list.environment = server.environment();
        std::istringstream lines(runProgram(list).out);
        std::vector<std::string> inputs;
        for (std::string line; std::getline(lines, line);)
            inputs.push_back(line.substr(0, line.find('\t')));
        return inputs;
    }

    size_t recordedFrames() {
        std::error_code ignored;
        return std::filesystem::file_size(dir.file("stream.raw"), ignored) / 8;
    }

    // Waits until the recording has grown by this many frames more.
    void waitForFrames(size_t more) {
        size_t target = recordedFrames() + more;
        for (auto end = Clock::now() + 10s; recordedFrames() < target && Clock::now() < end;)
            terminal.readFor(5ms);
    }
};

TEST_F(PlayerTerminalTest, ShowsEveryTrackAndPausesWithoutLosingOrRepeatingAFrame) {
    std::vector<float> expected = render("player.song", 150);
    start("player.song");
    recordStream();
    ASSERT_TRUE(terminal.waitForText("master", 5s)) << terminal.screenText();
    std::vector<std::string> screen = terminal.screen();
    int first = -1;
    for (size_t r = 0; r < screen.size(); ++r)
        if (screen[r].rfind(">  1  mel", 0) == 0) first = static_cast<int>(r);
    ASSERT_GE(first, 0) << terminal.screenText();
    for (int t = 0; t < 16; ++t) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d  %s", t + 1, t < 8 ? "mel" : "drum");
        EXPECT_EQ(screen[first + t].substr(2, std::strlen(number)), number)
            << terminal.screenText();
    }
    EXPECT_NE(terminal.screenText().find("player.song"), std::string::npos);
    EXPECT_NE(terminal.screenText().find("playing"), std::string::npos);

    waitForFrames(Rate);  // a second of sound
    // The two sounding tracks' meters show their level; the silent ones stay empty.
    screen = terminal.screen();
    EXPECT_NE(screen[first].find("[#"), std::string::npos) << terminal.screenText();
    EXPECT_NE(screen[first + 1].find("[#"), std::string::npos) << terminal.screenText();
    EXPECT_NE(screen[first + 2].find("[...."), std::string::npos) << terminal.screenText();
    pid_t player = terminal.child();
    ASSERT_GT(player, 0);
    size_t atKey = recordedFrames();
    terminal.type(" ");
    auto pressed = Clock::now();
    // The recording's length over the next 300 ms: when it first holds the silence, the
    // recorder has heard the sound stop.
    std::vector<std::pair<double, size_t>> growth;
    while (Clock::now() - pressed < 300ms) {
        terminal.readFor(2ms);
        growth.push_back({std::chrono::duration<double>(Clock::now() - pressed).count(),
                          recordedFrames()});
    }
    EXPECT_NE(terminal.screenText().find("PAUSED"), std::string::npos) << terminal.screenText();
    // Paused, the player waits for a key in poll without a timeout: its main thread sleeps
    // there and does not wake (a wait with a timeout, or a loop, would wake again and again).
    MainThreadWait waitBefore = mainThreadWait(player);
    terminal.readFor(1500ms);
    MainThreadWait waitAfter = mainThreadWait(player);
    std::printf("pause: the main thread woke %ld times in 1.5 s paused\n",
                waitAfter.voluntarySwitches - waitBefore.voluntarySwitches);
    EXPECT_TRUE(waitAfter.syscall == SYS_poll || waitAfter.syscall == SYS_ppoll)
        << "waiting in system call " << waitAfter.syscall << ", not in poll";
    EXPECT_GE(waitBefore.voluntarySwitches, 0);
    EXPECT_LE(waitAfter.voluntarySwitches - waitBefore.voluntarySwitches, 1);

    terminal.type(" ");
    waitForFrames(Rate);
    terminal.type("q");
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(terminal.scrolled) << terminal.screenText();
    recorder.stop(2);

    // The stream's recording: the song from where recording began, silence while paused (the
    // server's stream of a paused player delivers zeros), then the song again from the very
    // next frame.
    std::vector<float> recorded = readFloats(dir.file("stream.raw"));
    size_t at = skipSilence(recorded, 0);
    long offset = findFrames(expected, recorded, at, 256, 0, Rate);
    ASSERT_GE(offset, 0) << "the recording does not start with the song";
    size_t before = matchingFrames(expected, offset, recorded, at);
    size_t stopped = at + before;
    double silentAfter = -1;
    for (const auto& [seconds, frames] : growth)
        if (frames > stopped + Rate / 100 && silentAfter < 0) silentAfter = seconds;
    std::printf("pause: %+.1f ms of sound after the recording's length at the key; the "
                "recorder had 10 ms of the silence %.0f ms after the key\n",
                (static_cast<double>(stopped) - atKey) * 1000 / Rate, silentAfter * 1000);
    // At once, not after the queued sound (up to 1.3 s): a loose bound a loaded machine keeps.
    EXPECT_LT(static_cast<double>(stopped), atKey + 0.5 * Rate);
    size_t resumed = skipSilence(recorded, stopped);
    EXPECT_GT(resumed - stopped, Rate) << "paused for less than a second";
    size_t after = matchingFrames(expected, offset + before, recorded, resumed);
    EXPECT_GE(after, Rate / 2) << "the sound after the pause is not the next frames";
    EXPECT_EQ(skipSilence(recorded, resumed + after), recorded.size() / 2)
        << "more sound after the end of the matching frames";
}

// Short ticks, and ticks of 3 s: a change must not wait for the tick to end, and the seek
// lands inside a tick.
struct TickLength {
    const char* name;
    const char* song;
    int ticks;      // rendered to compare with: 20 s
    size_t frames;  // a tick's
};

class PlayerChangeTest : public PlayerTerminalTest,
                         public ::testing::WithParamInterface<TickLength> {};

TEST_P(PlayerChangeTest, EveryChangeIsHeardAtOnceWithoutADropout) {
    const std::string song = GetParam().song;
    const int ticks = GetParam().ticks;
    std::vector<float> whole = render(song + ".song", ticks);
    std::vector<float> secondTrack = render(song + "-1.song", ticks);
    const float oneDbDown = static_cast<float>(std::pow(10.0, -1 / 20.0));
    auto quieterOf = [&](std::vector<float> sound) {
        for (float& x : sound) x *= oneDbDown;
        return sound;
    };
    std::vector<float> quieter = quieterOf(secondTrack);
    std::vector<float> upQuieter = quieterOf(render(song + "-up-1.song", ticks));
    std::filesystem::copy_file(dir.file(song + ".song"), dir.file("watched.song"));

    // What a person hears: the sink's monitor, gaps and all. (TICKPLAY_SINK_LATENCY_MS sets
    // the recorder's latency, and so the sink's, for the figures of other latencies.)
    const char* latency = std::getenv("TICKPLAY_SINK_LATENCY_MS");
    ASSERT_TRUE(server.record(recorder, dir.file("stream.raw"), latency ? std::atoi(latency) : 20));
    std::printf("sink latency asked for: %s ms\n", latency ? latency : "20");
    start("--watch watched.song " + song + ".song");
    ASSERT_TRUE(terminal.waitForText("master", 5s));
    waitForFrames(Rate / 2);
    std::vector<std::string> streams = sinkInputs();
    ASSERT_EQ(streams.size(), 1u);
    // Each change is made once the view shows the one before, which then plays for half a
    // second more: however late a loaded machine takes a key, each change's sound runs long
    // enough to be found before the next one's.
    auto shown = [&](const std::vector<std::string>& texts) {
        auto end = Clock::now() + 20s;
        for (;;) {
            const std::string screen = terminal.screenText();
            for (const std::string& text : texts)
                if (screen.find(text) != std::string::npos) return true;
            if (Clock::now() > end) return false;
            terminal.readFor(20ms);
        }
    };
    std::vector<size_t> changeFrames;  // the recording's length when each change was made
    auto change = [&](const std::string& key, const std::vector<std::string>& shows) {
        changeFrames.push_back(recordedFrames());
        terminal.type(key);
        EXPECT_TRUE(shown(shows)) << key << ": " << terminal.screenText();
        waitForFrames(Rate / 2);
    };
    change("\x1b[C", {"time 0:05.", "time 0:06.", "time 0:07."});  // Right: 5 s on
    change("m", {"muted"});  // track 1 (chosen at start) muted
    change("-", {"gain -1 dB"});
    // A live reload: the song file replaced at once (renamed over), with the second track a
    // tone higher; the watch takes it once it has stayed the same for 100 ms.
    std::filesystem::copy_file(dir.file(song + "-up.song"), dir.file("new.song"));
    changeFrames.push_back(recordedFrames() + Rate / 10);
    std::filesystem::rename(dir.file("new.song"), dir.file("watched.song"));
    EXPECT_TRUE(shown({"reloaded at tick"})) << terminal.screenText();
    waitForFrames(Rate / 2);
    change("n", {"(2/2)"});  // the next song: the list's second, from its beginning
    EXPECT_EQ(sinkInputs(), streams) << "the stream changed";
    size_t quitAt = recordedFrames();
    terminal.type("\x1b");  // Esc quits too
    EXPECT_EQ(finish(), 0);
    recorder.stop(2);

    std::vector<float> recorded = readFloats(dir.file("stream.raw"));
    size_t at = skipSilence(recorded, 0);
    size_t firstSound = at;
    long from = findFrames(whole, recorded, at, 256, 0, Rate);
    ASSERT_GE(from, 0);
    // Each change takes the sound from the frame heard: a run of the old sound, then the new
    // one right after it, from where the old one broke off (or the seek's target, or the next
    // song's start); the search allows for the device's reports of what it played.
    struct Step {
        const char* what;
        const std::vector<float>* before;
        const std::vector<float>* after;
        long jump;           // frames the song moves at the change
        bool fromStart;      // the new sound starts at the beginning
    };
    const Step steps[] = {
        {"seek", &whole, &whole, 5 * static_cast<long>(Rate), false},
        {"mute", &whole, &secondTrack, 0, false},
        {"gain", &secondTrack, &quieter, 0, false},
        // (its time counted from the end of the watch's 100 ms wait)
        {"reload", &quieter, &upQuieter, 0, false},
        {"next song", &upQuieter, &quieter, 0, true},
    };
    const size_t tickFrames = GetParam().frames;
    for (size_t k = 0; k < std::size(steps); ++k) {
        const Step& step = steps[k];
        size_t run = matchingFrames(*step.before, from, recorded, at);
        ASSERT_GT(run, Rate / 4) << step.what << ": the sound before it is cut short";
        at += run;
        from += static_cast<long>(run);
        long guess = step.fromStart ? 0 : from + step.jump;
        long found = findFrames(*step.after, recorded, at, 256,
                                static_cast<size_t>(std::max(0L, guess - 9600)),
                                static_cast<size_t>(guess + 9600));
        ASSERT_GE(found, 0) << step.what << ": the sound right after it is not the new sound";
        // How soon it is heard is a figure (about 50 ms; the queue's target is 60 ms), not a
        // check: a loaded machine may take a key late. That it does not wait for the tick to
        // end is: the old sound breaks off inside a tick of 3 s.
        double heardAfter = (static_cast<double>(at) - changeFrames[k]) / Rate;
        std::printf("%s: the new sound %.0f ms after the change, from %+ld frames of the frame "
                    "where the old one stopped\n", step.what, heardAfter * 1000, found - guess);
        if (tickFrames >= Rate) {
            EXPECT_NE(static_cast<size_t>(from) % tickFrames, 0u)
                << step.what << ": the old sound played to the end of its tick";
        }
        from = found;
    }
    size_t last = matchingFrames(quieter, from, recorded, at);
    EXPECT_GT(last, Rate / 4);
    // No silence anywhere from the first sound to the quit that the song does not have.
    size_t zeros = longestZeroRun(recorded, firstSound, std::min(at + last, quitAt));
    std::printf("the longest run of silent frames at the sink: %zu (%.1f ms)\n", zeros,
                zeros * 1000.0 / Rate);
    EXPECT_LE(zeros, Rate / 500) << "a dropout longer than 2 ms";
}

INSTANTIATE_TEST_SUITE_P(Ticks, PlayerChangeTest,
                         ::testing::Values(TickLength{"Short", "player", 200, Rate / 10},
                                           TickLength{"Long", "player-3000", 7, 3 * Rate}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTerminalTest, OneStreamAtTheServerForTwentyKeys) {
    start("player.song");
    ASSERT_TRUE(terminal.waitForText("master", 5s));
    terminal.readFor(300ms);
    std::vector<std::string> before = sinkInputs();
    ASSERT_EQ(before.size(), 1u);
    for (const char* key : {"\x1b[C", "\x1b[D", "m", "m", "-", "+", "1", "1", "]", "[", "}", "{",
                            "\x1b[H", "s", "s", "\x1b[B", "m", "!", "\x1b[6~", "\x1b[5~"}) {
        terminal.type(key);
        terminal.readFor(60ms);
    }
    EXPECT_EQ(sinkInputs(), before);
    terminal.type("q");
    EXPECT_EQ(finish(), 0);
}

// A player held up for longer than its short queue lasts (stopped for 300 ms from outside):
// the device runs dry, and that is counted and shown, never silent.
TEST_F(PlayerTerminalTest, AnUnderrunIsCountedAndShown) {
    start("-v player.song 2>err");
    ASSERT_TRUE(terminal.waitForText("master", 5s));
    terminal.readFor(500ms);
    EXPECT_EQ(terminal.screenText().find("underruns"), std::string::npos) << terminal.screenText();
    pid_t player = terminal.child();
    ASSERT_GT(player, 0);
    kill(player, SIGSTOP);
    std::this_thread::sleep_for(300ms);
    kill(player, SIGCONT);
    EXPECT_TRUE(terminal.waitForText("underruns 1", 3s)) << terminal.screenText();
    terminal.type("q");
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(readText(dir.file("err")).find("tickplay: underruns: 1\n"), std::string::npos)
        << readText(dir.file("err"));
}

// How each way of ending leaves the terminal: q, Ctrl-C, the signals that end a program; and
// a run in the background (its own process group) that plays with the plain status line.
struct Ending {
    const char* name;
    const char* key;  // typed once the view shows; null: the signal to the program
    int status;
    int signal = SIGTERM;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class PlayerEndingTest : public PlayerTerminalTest,
                         public ::testing::WithParamInterface<Ending> {};

TEST_P(PlayerEndingTest, LeavesTheTerminalAsItWas) {
    start("player.song");
    ASSERT_TRUE(terminal.waitForText("master", 5s)) << terminal.screenText();
    terminal.type("xls\r");  // keys of no use to the player, which must not reach the shell
    terminal.readFor(200ms);
    if (GetParam().key) {
        terminal.type(GetParam().key);
    } else {
        pid_t player = terminal.child();
        ASSERT_GT(player, 0);
        kill(player, GetParam().signal);
    }
    EXPECT_EQ(finish(), GetParam().status);
    EXPECT_FALSE(terminal.scrolled);
    // The shell's screen and its cursor are back.
    EXPECT_GT(terminal.output.rfind("\x1b[?1049l"), terminal.output.rfind("\x1b[?1049h"));
    EXPECT_GT(terminal.output.rfind("\x1b[?25h"), terminal.output.rfind("\x1b[?25l"));
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayerEndingTest,
                         ::testing::Values(Ending{"Q", "q", 0}, Ending{"CtrlC", "\x03", 130},
                                           Ending{"Sigterm", nullptr, 143},
                                           Ending{"Sigquit", nullptr, 131, SIGQUIT},
                                           Ending{"Sigusr1", nullptr, 138, SIGUSR1},
                                           Ending{"Sigusr2", nullptr, 140, SIGUSR2},
                                           Ending{"Sigalrm", nullptr, 142, SIGALRM}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal with no device to play to: the device's lines, then what to do instead, and
// the terminal as it was.
TEST_F(PlayerTerminalTest, ADeviceThatCannotOpenSaysWhatToDoInstead) {
    start("-D no-such-pcm player.song");
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(terminal.output.find(
                  "tickplay: cannot open audio device 'no-such-pcm': No such file or directory\r\n"
                  "ao_win32: unable to open wave mapper device\r\n"
                  "tickplay: no sound device here: render with -o FILE.wav, or list devices with "
                  "--list-devices\r\n"),
              std::string::npos)
        << terminal.output;
}

TEST_F(PlayerTerminalTest, PlainAndBackgroundRunsKeepTheStatusLineAndEndItWithALineFeed) {
    // --plain, and a run that job control puts in the background: the status lines of
    // today, then a line feed; no view, and the terminal untouched.
    for (const char* words : {"--plain -t 3 player.song", "-t 3 player.song & wait $!"}) {
        TerminalSession shell;
        std::string script = std::string("set -m; stty -g >before; '") + TICKPLAY_BINARY + "' " +
                             words + "; echo $? >status; stty -g >after";
        ASSERT_TRUE(shell.start(script, server.environment(), dir.path));
        EXPECT_EQ(shell.waitForExit(10s), 0) << words;
        EXPECT_EQ(readText(dir.file("status")), "0\n") << words;
        EXPECT_EQ(readText(dir.file("after")), readText(dir.file("before"))) << words;
        // (The data folder has no drum files: their messages come first.)
        EXPECT_NE(shell.output.find("No such file or directory\r\n[0 (0 seconds)]   \r"
                                    "[1 (0.1 seconds)]   \r[2 (0.2 seconds)]   \r\r\n"),
                  std::string::npos)
            << shell.output;
    }
}

}  // namespace
