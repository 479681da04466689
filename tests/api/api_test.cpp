// The C library through its public header alone: the bytes against the program, exact seeks,
// the options' ranges, bad input, the host's floating-point state and two songs at once.
// Every test also holds the library to writing nothing on standard error.
#include <gtest/gtest.h>

#include <tickplay/tickplay.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Standard error goes to a file for the whole test; it must stay empty.
struct ApiTest : ::testing::Test {
    TempDir dir;
    int savedStderr = -1;
    tickplay_instruments* instruments = nullptr;

    void SetUp() override {
        std::fflush(stderr);
        savedStderr = dup(2);
        int file = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
        instruments = tickplay_instruments_load(sourcePath("data").c_str(), nullptr, 0);
        ASSERT_NE(instruments, nullptr);
    }
    void TearDown() override {
        tickplay_instruments_free(instruments);
        std::fflush(stderr);
        dup2(savedStderr, 2);
        close(savedStderr);
        EXPECT_EQ(readFile(dir.file("stderr")), "") << "the library wrote on standard error";
    }

    tickplay_song* openSong(const std::string& path) {
        char error[256] = "";
        tickplay_song* song = tickplay_song_open_file(instruments, path.c_str(), error, sizeof error);
        EXPECT_NE(song, nullptr) << path << ": " << error;
        return song;
    }
};

// Renders to the end (at most `most` frames) in blocks of `block` frames.
std::string renderAll(tickplay_song* song, size_t most, size_t block = 4096) {
    std::string bytes;
    std::vector<float> buffer(2 * block);
    for (size_t done = 0; done < most;) {
        size_t n = tickplay_song_render(song, buffer.data(), std::min(block, most - done));
        bytes.append(reinterpret_cast<const char*>(buffer.data()), n * 2 * sizeof(float));
        done += n;
        if (n < std::min(block, most - done + n)) break;
    }
    return bytes;
}

constexpr int64_t FrameBytes = 8;

// The bytes of a WAV file's data chunk, found by walking the chunks after "RIFF....WAVE".
std::string wavData(const std::string& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(wav[at + 4 + i]);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return "";
}
// Songs longer than this (with their options) are left to the renderer's own tests: the
// comparison would take minutes.
constexpr int64_t MostFrames = 60 * TICKPLAY_SAMPLE_RATE;

// The songs to compare: the bundled ones and every saved fuzz song that opens.
std::vector<std::string> comparedSongs() {
    std::vector<std::string> songs = {sourcePath("songs/demo.song"), sourcePath("songs/tuning.song"),
                                      sourcePath("songs/demo.txt"), sourcePath("songs/tuning.txt")};
    for (const char* corpus : {"fuzz/corpus/song", "fuzz/corpus/text"}) {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(sourcePath(corpus)))
            found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        songs.insert(songs.end(), found.begin(), found.end());
    }
    return songs;
}

// The options of one comparison: the program's arguments and the same through the API.
struct Settings {
    std::vector<std::string> arguments;
    std::function<void(tickplay_song*)> set;
};

TEST_F(ApiTest, RendersTheProgramsBytesForEverySongAndOption) {
    const Settings settings[] = {
        {{}, [](tickplay_song*) {}},
        {{"--fade", "1.5"}, [](tickplay_song* s) { ASSERT_EQ(tickplay_song_set_fade(s, 1.5), 0); }},
        {{"--gain", "-7.5"}, [](tickplay_song* s) { ASSERT_EQ(tickplay_song_set_gain(s, -7.5), 0); }},
        {{"--declick", "5"}, [](tickplay_song* s) { ASSERT_EQ(tickplay_song_set_declick(s, 5), 0); }},
        {{"--declick", "3", "--fade", "0.5", "--gain", "6"},
         [](tickplay_song* s) {
             ASSERT_EQ(tickplay_song_set_gain(s, 6), 0);
             ASSERT_EQ(tickplay_song_set_fade(s, 0.5), 0);
             ASSERT_EQ(tickplay_song_set_declick(s, 3), 0);
         }},
        {{"--jobs", "3"}, [](tickplay_song* s) { ASSERT_EQ(tickplay_song_set_threads(s, 3), 0); }},
    };
    int compared = 0;
    for (const std::string& path : comparedSongs()) {
        char error[512];
        tickplay_song* probe = tickplay_song_open_file(instruments, path.c_str(), error, sizeof error);
        if (!probe) continue;  // the program refuses it too: see the bad-input tests
        ASSERT_EQ(tickplay_song_set_loops(probe, 1), 0);
        int64_t plain = tickplay_song_length(probe);
        tickplay_song_free(probe);
        // Songs of no frames at all (0 ms ticks) are left out too: the program walks through
        // every one of their ticks before it writes its 0 bytes, which takes minutes.
        if (plain <= 0 || plain > MostFrames) continue;
        for (const Settings& s : settings) {
            // Only the plain render of the fuzz songs: the options' paths are the same for
            // every song, and the bundled songs sound in every track.
            if (!s.arguments.empty() && path.find("/fuzz/") != std::string::npos) continue;
            std::vector<std::string> arguments = {"-q", "--data", sourcePath("data"), "--loops", "1"};
            arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
            arguments.insert(arguments.end(), {"-o", "-", path});
            ProgramResult program = runTickplay(arguments);
            ASSERT_EQ(program.exitStatus, 0) << path << ": " << program.err;

            tickplay_song* song = openSong(path);
            ASSERT_EQ(tickplay_song_set_loops(song, 1), 0);
            s.set(song);
            int64_t length = tickplay_song_length(song);
            std::string bytes = renderAll(song, program.out.size() / FrameBytes + 4096, 1000);
            EXPECT_TRUE(bytes == program.out)
                << path << " " << ::testing::PrintToString(s.arguments) << ": " << bytes.size()
                << " bytes, the program " << program.out.size();
            EXPECT_EQ(length * FrameBytes, static_cast<int64_t>(program.out.size())) << path;
            EXPECT_EQ(tickplay_song_position(song), length) << path;
            float frame[2];
            EXPECT_EQ(tickplay_song_render(song, frame, 1), 0u) << path << ": after the end";
            tickplay_song_free(song);
            ++compared;
        }
    }
    EXPECT_GT(compared, 20);  // the corpus must not go missing unnoticed
}

// A muted track adds nothing and the others go on exactly: the program's stem of a track is
// the mix of the song with every other track muted.
TEST_F(ApiTest, MutingEveryTrackButOneGivesThatTracksStem) {
    std::string song = sourcePath("songs/demo.song");
    ProgramResult stems = runTickplay({"-q", "--data", sourcePath("data"), "--loops", "1",
                                       "--declick", "2", "--stems", dir.file("stems"), song});
    ASSERT_EQ(stems.exitStatus, 0) << stems.err;
    int checked = 0;
    // DIR/NN-NAME.wav for each track that sounds.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.file("stems"))) {
        std::string name = e.path().filename().string();
        int track = std::stoi(name.substr(0, 2)) - 1;  // NN counts from 1
        std::string samples = wavData(readFile(e.path().string()));
        ASSERT_FALSE(samples.empty()) << name;

        tickplay_song* s = openSong(song);
        ASSERT_EQ(tickplay_song_set_loops(s, 1), 0);
        ASSERT_EQ(tickplay_song_set_declick(s, 2), 0);
        ASSERT_EQ(tickplay_song_set_mute(s, 0xffffu & ~(1u << track)), 0);
        EXPECT_EQ(tickplay_song_mute(s), 0xffffu & ~(1u << track));
        EXPECT_TRUE(renderAll(s, samples.size() / FrameBytes + 10) == samples) << name;
        tickplay_song_free(s);
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

// Seeking is exact on every path: inside a tick, at its edges, past the loop end, inside the
// fade and past the end, with de-click on.
TEST_F(ApiTest, WhatASeekRendersIsTheStraightRenderFromThere) {
    tickplay_song* song = openSong(sourcePath("songs/demo.song"));
    ASSERT_EQ(tickplay_song_set_loops(song, 2), 0);
    ASSERT_EQ(tickplay_song_set_fade(song, 1), 0);
    ASSERT_EQ(tickplay_song_set_declick(song, 5), 0);
    const int64_t length = tickplay_song_length(song);
    ASSERT_GT(length, 0);
    std::string straight = renderAll(song, static_cast<size_t>(length) + 10);
    ASSERT_EQ(static_cast<int64_t>(straight.size()), length * FrameBytes);
    const int64_t tick = 6000;  // the demo's 125 ms
    const int64_t fadeStart = length - TICKPLAY_SAMPLE_RATE;
    const int64_t targets[] = {0,           1,           tick - 1,      tick,
                               tick + 240,  17 * tick + 5, length / 2,  fadeStart - 1,
                               fadeStart,   fadeStart + 12345, length - 1, length};
    for (int64_t target : targets) {
        ASSERT_EQ(tickplay_song_seek(song, target), 0) << target;
        EXPECT_EQ(tickplay_song_position(song), target);
        std::string after = renderAll(song, 20000);
        size_t from = static_cast<size_t>(target * FrameBytes);
        EXPECT_TRUE(after == straight.substr(from, after.size())) << "seek to " << target;
        EXPECT_EQ(after.size(), std::min<size_t>(20000 * FrameBytes, straight.size() - from))
            << target;
    }
    // Back to the beginning after the end, and past the end.
    ASSERT_EQ(tickplay_song_seek(song, length + 99), 0);
    EXPECT_EQ(tickplay_song_position(song), length);
    float frame[2];
    EXPECT_EQ(tickplay_song_render(song, frame, 1), 0u);
    ASSERT_EQ(tickplay_song_seek(song, 0), 0);
    EXPECT_TRUE(renderAll(song, static_cast<size_t>(length) + 10) == straight);
    tickplay_song_free(song);
}

// A seek anywhere past the end puts the song at its end, with or without a fade or de-click,
// whatever tick the frame falls in; and a song that plays for ever renders up to the last
// position there is and no further.
TEST_F(ApiTest, ASeekPastTheEndIsTheEnd) {
    struct Case {
        double fade, declick;
    };
    const Case cases[] = {{0, 0}, {0, 5}, {1, 0}, {1, 5}};
    const int64_t tick = 6000;  // the demo's 125 ms
    float frames[2 * 16];
    for (const Case& c : cases) {
        tickplay_song* song = openSong(sourcePath("songs/demo.song"));
        ASSERT_EQ(tickplay_song_set_loops(song, 1), 0);
        ASSERT_EQ(tickplay_song_set_fade(song, c.fade), 0);
        ASSERT_EQ(tickplay_song_set_declick(song, c.declick), 0);
        const int64_t length = tickplay_song_length(song);
        ASSERT_GT(length, 0);
        for (int64_t target : {length, length + 1, length + tick + 17, int64_t{1000000000000},
                               std::numeric_limits<int64_t>::max()}) {
            ASSERT_EQ(tickplay_song_seek(song, target), 0);
            EXPECT_EQ(tickplay_song_position(song), length)
                << "fade " << c.fade << ", de-click " << c.declick << ", seek to " << target;
            EXPECT_EQ(tickplay_song_render(song, frames, 16), 0u);
        }
        tickplay_song_free(song);
    }
    tickplay_song* endless = openSong(sourcePath("songs/demo.song"));
    const int64_t last = std::numeric_limits<int64_t>::max();
    ASSERT_EQ(tickplay_song_seek(endless, last - 5), 0);
    EXPECT_EQ(tickplay_song_render(endless, frames, 16), 5u);
    EXPECT_EQ(tickplay_song_position(endless), last);
    EXPECT_EQ(tickplay_song_render(endless, frames, 16), 0u);
    EXPECT_EQ(tickplay_song_position(endless), last);
    tickplay_song_free(endless);
}
// The length follows the options; a song without a limit plays for ever.
TEST_F(ApiTest, LengthFollowsTheLimitAndTheFade) {
    tickplay_song* song = openSong(sourcePath("songs/demo.song"));
    EXPECT_EQ(tickplay_song_length(song), -1);
    EXPECT_EQ(tickplay_song_loops(song), 0);
    ASSERT_EQ(tickplay_song_set_loops(song, 1), 0);
    int64_t once = tickplay_song_length(song);
    ASSERT_GT(once, 0);
    ASSERT_EQ(tickplay_song_set_fade(song, 2), 0);
    EXPECT_EQ(tickplay_song_length(song), once + 2 * TICKPLAY_SAMPLE_RATE);
    ASSERT_EQ(tickplay_song_set_loops(song, 0), 0);
    EXPECT_EQ(tickplay_song_length(song), -1);
    std::vector<float> buffer(2 * 10000);
    EXPECT_EQ(tickplay_song_render(song, buffer.data(), 10000), 10000u);
    tickplay_song_free(song);
}

// Out of range, the setters refuse and leave the song as it was.
TEST_F(ApiTest, SettingsOutOfTheProgramsRangeAreRefused) {
    tickplay_song* song = openSong(sourcePath("songs/demo.song"));
    struct Case {
        const char* what;
        std::function<int(tickplay_song*)> set;
    } refused[] = {
        {"loops -1", [](tickplay_song* s) { return tickplay_song_set_loops(s, -1); }},
        {"fade -1", [](tickplay_song* s) { return tickplay_song_set_fade(s, -1); }},
        {"fade 3600.5", [](tickplay_song* s) { return tickplay_song_set_fade(s, 3600.5); }},
        {"fade NaN", [](tickplay_song* s) { return tickplay_song_set_fade(s, NAN); }},
        {"gain 24.01", [](tickplay_song* s) { return tickplay_song_set_gain(s, 24.01); }},
        {"gain -60.5", [](tickplay_song* s) { return tickplay_song_set_gain(s, -60.5); }},
        {"gain inf", [](tickplay_song* s) { return tickplay_song_set_gain(s, INFINITY); }},
        {"declick 20.5", [](tickplay_song* s) { return tickplay_song_set_declick(s, 20.5); }},
        {"declick -0.1", [](tickplay_song* s) { return tickplay_song_set_declick(s, -0.1); }},
        {"mute bit 16", [](tickplay_song* s) { return tickplay_song_set_mute(s, 1u << 16); }},
        {"threads 0", [](tickplay_song* s) { return tickplay_song_set_threads(s, 0); }},
        {"threads 65", [](tickplay_song* s) { return tickplay_song_set_threads(s, 65); }},
    };
    ASSERT_EQ(tickplay_song_set_loops(song, 1), 0);
    ASSERT_EQ(tickplay_song_set_fade(song, 1), 0);
    ASSERT_EQ(tickplay_song_set_gain(song, -3), 0);
    ASSERT_EQ(tickplay_song_set_declick(song, 4), 0);
    ASSERT_EQ(tickplay_song_set_mute(song, 5), 0);
    ASSERT_EQ(tickplay_song_set_threads(song, 2), 0);
    for (const Case& c : refused) EXPECT_EQ(c.set(song), -1) << c.what;
    EXPECT_EQ(tickplay_song_loops(song), 1);
    EXPECT_EQ(tickplay_song_fade(song), 1);
    EXPECT_EQ(tickplay_song_gain(song), -3);
    EXPECT_EQ(tickplay_song_declick(song), 4);
    EXPECT_EQ(tickplay_song_mute(song), 5u);
    EXPECT_EQ(tickplay_song_threads(song), 2);
    // The ends of the ranges are in them.
    EXPECT_EQ(tickplay_song_set_gain(song, 24), 0);
    EXPECT_EQ(tickplay_song_set_gain(song, -60), 0);
    EXPECT_EQ(tickplay_song_set_fade(song, 3600), 0);
    EXPECT_EQ(tickplay_song_set_fade(song, 0), 0);
    EXPECT_EQ(tickplay_song_set_declick(song, 20), 0);
    EXPECT_EQ(tickplay_song_set_threads(song, 64), 0);
    EXPECT_EQ(tickplay_song_set_threads(song, 1), 0);
    tickplay_song_free(song);
}

// Songs that do not open give the program's own message, and NULL where the header allows
// none gives the documented value.
TEST_F(ApiTest, BadSongsAndNullPointersGiveTheDocumentedValues) {
    std::string demo = readFile(sourcePath("songs/demo.song"));
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {demo.substr(0, 50), "<memory>: not a song file: it ends inside its header"},
        {"", "<memory>: not a song file: it ends inside its header"},
        {"wait 100\nloop 0 nine\n", "<memory>:2: "},
    };
    for (const Case& c : cases) {
        char error[256] = "unchanged";
        EXPECT_EQ(tickplay_song_open_memory(instruments, c.bytes.data(), c.bytes.size(), error,
                                            sizeof error),
                  nullptr);
        EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << error;
    }
    char error[256] = "";
    EXPECT_EQ(tickplay_song_open_file(instruments, dir.file("missing.song").c_str(), error,
                                      sizeof error),
              nullptr);
    EXPECT_EQ(std::string(error), dir.file("missing.song") + ": No such file or directory");
    // A short buffer gets as much of the message as fits, ended by a NUL.
    char shortError[8];
    EXPECT_EQ(tickplay_song_open_memory(instruments, "", 0, shortError, sizeof shortError), nullptr);
    EXPECT_STREQ(shortError, "<memory");
    EXPECT_EQ(tickplay_song_open_memory(instruments, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(tickplay_song_open_memory(nullptr, demo.data(), demo.size(), nullptr, 0), nullptr);
    EXPECT_EQ(tickplay_song_open_memory(instruments, nullptr, 10, nullptr, 0), nullptr);
    EXPECT_EQ(tickplay_song_open_file(instruments, nullptr, error, sizeof error), nullptr);
    EXPECT_EQ(tickplay_instruments_load(dir.file("no-such-folder").c_str(), error, sizeof error),
              nullptr);
    EXPECT_EQ(std::string(error), dir.file("no-such-folder") + ": No such file or directory");

    float frame[2];
    tickplay_song* none = nullptr;
    EXPECT_EQ(tickplay_song_render(none, frame, 1), 0u);
    EXPECT_EQ(tickplay_song_set_loops(none, 1), -1);
    EXPECT_EQ(tickplay_song_set_gain(none, 0), -1);
    EXPECT_EQ(tickplay_song_seek(none, 0), -1);
    EXPECT_EQ(tickplay_song_length(none), -2);
    EXPECT_EQ(tickplay_song_position(none), -1);
    EXPECT_EQ(tickplay_song_meters(none, nullptr), -1);
    EXPECT_EQ(tickplay_song_info_text(none, nullptr, 0), 0u);
    EXPECT_EQ(tickplay_song_title(none), nullptr);
    EXPECT_EQ(tickplay_song_track_kind(none, 0), -1);
    EXPECT_EQ(tickplay_instruments_warnings(nullptr), nullptr);
    tickplay_song_free(none);
    tickplay_instruments_free(nullptr);

    tickplay_song* song = tickplay_song_open_memory(instruments, demo.data(), demo.size(), nullptr, 0);
    ASSERT_NE(song, nullptr);
    demo.assign(demo.size(), '\xff');  // the song keeps no pointer to the bytes
    EXPECT_EQ(tickplay_song_render(song, nullptr, 10), 0u);
    EXPECT_EQ(tickplay_song_position(song), 0);
    EXPECT_EQ(tickplay_song_seek(song, -1), -1);
    EXPECT_EQ(tickplay_song_meters(song, nullptr), -1);
    EXPECT_EQ(tickplay_song_track_kind(song, 16), -1);
    EXPECT_EQ(tickplay_song_track_kind(song, -1), -1);
    EXPECT_EQ(tickplay_song_track_name(song, 99), nullptr);
    EXPECT_EQ(tickplay_song_render(song, frame, 0), 0u);
    std::string fromMemory = renderAll(song, 30000);
    tickplay_song* fromFile = openSong(sourcePath("songs/demo.song"));
    EXPECT_TRUE(renderAll(fromFile, 30000) == fromMemory);
    tickplay_song_free(fromFile);
    tickplay_song_free(song);
}

// What --info prints, from the same values, and each figure on its own.
TEST_F(ApiTest, InfoTextIsWhatTheProgramPrints) {
    for (const char* name : {"songs/demo.song", "songs/tuning.txt"}) {
        ProgramResult info = runTickplay({"--data", sourcePath("data"), "--info", sourcePath(name)});
        ASSERT_EQ(info.exitStatus, 0) << info.err;
        tickplay_song* song = openSong(sourcePath(name));
        size_t size = tickplay_song_info_text(song, nullptr, 0);
        std::string text(size, '\0');
        EXPECT_EQ(tickplay_song_info_text(song, text.data(), size + 1), size);
        EXPECT_EQ(text, info.out);
        char small[10];
        EXPECT_EQ(tickplay_song_info_text(song, small, sizeof small), size);
        EXPECT_EQ(std::string(small), info.out.substr(0, 9));

        std::ostringstream lines;
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "tick length: %d ms\nloop start:  %lld\nloop end:    %lld\n",
                      tickplay_song_tick_length(song),
                      static_cast<long long>(tickplay_song_loop_start(song)),
                      static_cast<long long>(tickplay_song_loop_end(song)));
        lines << buffer;
        for (int t = 0; t < TICKPLAY_TRACK_COUNT; ++t) {
            std::snprintf(buffer, sizeof buffer, "%5d  %-7s  %10d  %9d  %-9s  %5d  %6d\n", t,
                          tickplay_song_track_kind(song, t) == TICKPLAY_TRACK_MELODIC ? "melodic" : "drum",
                          tickplay_song_track_instrument(song, t), tickplay_song_track_fine_tune(song, t),
                          tickplay_song_track_short_notes(song, t) ? "short" : "length",
                          tickplay_song_track_note_count(song, t), tickplay_song_track_event_count(song, t));
            lines << buffer;
        }
        std::string figures = lines.str();
        std::string program = info.out;
        program.erase(program.find("track  kind"), program.find('\n', program.find("track  kind")) -
                                                       program.find("track  kind") + 1);
        program.erase(program.rfind("data folder: "));
        EXPECT_EQ(figures, program) << name;
        tickplay_song_free(song);
    }
}

// A data folder without its files gives the program's silence and the program's lines.
TEST_F(ApiTest, MissingDataFilesAreWarningsAndSilence) {
    fs::create_directories(dir.file("empty"));
    char error[256] = "";
    tickplay_instruments* none = tickplay_instruments_load(dir.file("empty").c_str(), error, sizeof error);
    ASSERT_NE(none, nullptr) << error;
    ProgramResult program = runTickplay({"-q", "--data", dir.file("empty"), "-t", "8", "-o", "-",
                                         sourcePath("songs/demo.song")});
    ASSERT_EQ(program.exitStatus, 0);
    EXPECT_EQ(std::string(tickplay_instruments_warnings(none)), program.err);
    EXPECT_EQ(std::string(tickplay_instruments_warnings(instruments)), "");
    EXPECT_EQ(std::string(tickplay_instruments_data_dir(none)), dir.file("empty"));

    tickplay_song* song = tickplay_song_open_file(none, sourcePath("songs/demo.song").c_str(), nullptr, 0);
    ASSERT_NE(song, nullptr);
    tickplay_instruments_free(none);  // the song keeps what it needs
    EXPECT_TRUE(renderAll(song, program.out.size() / FrameBytes) == program.out);
    tickplay_song_free(song);
}

// Each track's peak since the last reading, before the gain.
TEST_F(ApiTest, MetersShowTheTracksThatSoundAndStartAgain) {
    tickplay_song* song = openSong(sourcePath("songs/demo.song"));
    ASSERT_EQ(tickplay_song_set_gain(song, -20), 0);
    std::vector<float> buffer(2 * 48000);
    ASSERT_EQ(tickplay_song_render(song, buffer.data(), 48000), 48000u);
    float peaks[TICKPLAY_TRACK_COUNT];
    ASSERT_EQ(tickplay_song_meters(song, peaks), 0);
    float loudest = *std::max_element(peaks, peaks + TICKPLAY_TRACK_COUNT);
    float mix = 0;
    for (float v : buffer) mix = std::max(mix, std::fabs(v));
    EXPECT_GT(loudest, mix);  // the meters read before the gain of -20 dB
    EXPECT_GT(std::count_if(peaks, peaks + TICKPLAY_TRACK_COUNT, [](float p) { return p > 0; }), 2);
    ASSERT_EQ(tickplay_song_meters(song, peaks), 0);
    EXPECT_EQ(*std::max_element(peaks, peaks + TICKPLAY_TRACK_COUNT), 0.0f);
    EXPECT_EQ(tickplay_song_ticks_played(song), 8);
    EXPECT_EQ(tickplay_song_tick(song), 8);
    tickplay_song_free(song);
}

#if defined(__x86_64__) || defined(__i386__)
uint16_t x87ControlWord() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
void setX87ControlWord(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// An audio host's flush-to-zero, denormals-are-zero and 53-bit x87 precision change no byte,
// and the host has its own control words back after every call.
TEST_F(ApiTest, TheHostsFloatingPointStateChangesNoByteAndComesBack) {
    // Everything the library computes: the drum kit's synthesis, the renderer, de-click,
    // gain and fade, over every bundled song.
    auto render = [](const std::string& path, std::string& bytes) {
        tickplay_instruments* instruments = tickplay_instruments_load(sourcePath("data").c_str(), nullptr, 0);
        tickplay_song* song = tickplay_song_open_file(instruments, path.c_str(), nullptr, 0);
        tickplay_song_set_loops(song, 1);
        tickplay_song_set_declick(song, 5);
        tickplay_song_set_fade(song, 1);
        tickplay_song_set_gain(song, -55);
        std::vector<float> buffer(2 * 4096);
        bool wordsKept = true;
        const uint32_t mxcsr = _mm_getcsr() & ~0x3fu;
        const uint16_t x87 = x87ControlWord();
        for (size_t n; (n = tickplay_song_render(song, buffer.data(), 4096)) > 0;) {
            bytes.append(reinterpret_cast<const char*>(buffer.data()), n * FrameBytes);
            wordsKept = wordsKept && (_mm_getcsr() & ~0x3fu) == mxcsr && x87ControlWord() == x87;
        }
        tickplay_song_free(song);
        tickplay_instruments_free(instruments);
        return wordsKept && (_mm_getcsr() & ~0x3fu) == mxcsr && x87ControlWord() == x87;
    };
    for (const char* name : {"songs/demo.song", "songs/tuning.song"}) {
        std::string plain, hosted;
        ASSERT_TRUE(render(sourcePath(name), plain));

        const uint32_t mxcsr = _mm_getcsr();
        const uint16_t x87 = x87ControlWord();
        _mm_setcsr((mxcsr | 0x8040) & ~0x3fu);           // flush-to-zero, denormals-are-zero
        setX87ControlWord((x87 & ~0x0300) | 0x0200);      // 53-bit precision
        bool wordsKept = render(sourcePath(name), hosted);
        _mm_setcsr(mxcsr);
        setX87ControlWord(x87);
        EXPECT_TRUE(wordsKept) << name << ": the host's control words did not come back";
        EXPECT_TRUE(hosted == plain) << name << ": the host's control words changed the bytes";
    }
}
#endif

// Two songs on two instruments values from different data folders, in two threads at once:
// each renders what it renders alone.
TEST_F(ApiTest, TwoSongsRenderAtOnceInTwoThreads) {
    fs::copy(sourcePath("data"), dir.file("other"), fs::copy_options::recursive);
    std::string bank = readFile(dir.file("other/wavetable.dat"));
    std::reverse(bank.begin(), bank.end());
    std::ofstream(dir.file("other/wavetable.dat"), std::ios::binary) << bank;
    tickplay_instruments* other = tickplay_instruments_load(dir.file("other").c_str(), nullptr, 0);
    ASSERT_NE(other, nullptr);

    auto render = [](const tickplay_instruments* with, const std::string& path, int threads) {
        tickplay_song* song = tickplay_song_open_file(with, path.c_str(), nullptr, 0);
        if (!song) return std::string();
        tickplay_song_set_loops(song, 1);
        tickplay_song_set_declick(song, 3);
        tickplay_song_set_threads(song, threads);
        std::string bytes = renderAll(song, 2000000, 3000);
        tickplay_song_free(song);
        return bytes;
    };
    const std::string demo = sourcePath("songs/demo.song"), tuning = sourcePath("songs/tuning.song");
    const std::string alone[] = {render(instruments, demo, 1), render(other, demo, 1),
                                 render(instruments, tuning, 1)};
    ASSERT_FALSE(alone[0].empty());
    EXPECT_FALSE(alone[0] == alone[1]);  // the other folder sounds otherwise
    std::string together[3];
    std::thread a([&] { together[0] = render(instruments, demo, 2); });
    std::thread b([&] { together[1] = render(other, demo, 1); });
    std::thread c([&] { together[2] = render(instruments, tuning, 1); });
    a.join();
    b.join();
    c.join();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(together[i] == alone[i]) << "song " << i;
    tickplay_instruments_free(other);
}

TEST_F(ApiTest, VersionsAndNames) {
    EXPECT_EQ(tickplay_api_version(), unsigned{TICKPLAY_API_VERSION});
    EXPECT_EQ(TICKPLAY_API_VERSION, 1);
    EXPECT_STREQ(tickplay_version(), TICKPLAY_VERSION);
    tickplay_song* song = openSong(sourcePath("songs/demo.song"));
    EXPECT_STREQ(tickplay_song_title(song), "demo");  // the file's name, wanting a title
    EXPECT_EQ(tickplay_song_artist(song), nullptr);
    EXPECT_EQ(tickplay_song_comment(song), nullptr);
    EXPECT_EQ(tickplay_song_track_name(song, 0), nullptr);
    tickplay_song_free(song);
    std::string demo = readFile(sourcePath("songs/demo.song"));
    song = tickplay_song_open_memory(instruments, demo.data(), demo.size(), nullptr, 0);
    EXPECT_EQ(tickplay_song_title(song), nullptr);
    tickplay_song_free(song);
}

}  // namespace
