// The playback value through its commands: a song put in place under de-click, exact seeks
// with every setting, rendering in pieces of any size, the length it announces, and two
// playbacks of two data folders on two threads at once.
#include "playback/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/shaping.h"
#include "song/song_source.h"
#include "support/bundled_instruments.h"
#include "support/render_song.h"
#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

constexpr int32_t Ramp = 240;  // --declick 5
// One tick of the songs that call wait(10): 10 ms at 48000 Hz is 480 frames. A Ramp therefore
// covers half a tick, and changing the songs' wait means changing this too.
constexpr int32_t TickFrames = 480;

std::shared_ptr<const Song> built(const SongBuilder& b) {
    auto song = std::make_shared<Song>();
    loadBuiltSong(b, *song);
    return song;
}

// Every frame `frames` at a time (the last call may give fewer) until the end.
std::vector<float> renderAll(Playback& playback, int64_t frames = 4096) {
    std::vector<float> out, chunk(2 * static_cast<size_t>(frames));
    for (int64_t n; (n = render(playback, frames, chunk.data())) > 0;)
        out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * n);
    return out;
}

std::vector<float> framesFrom(const std::vector<float>& samples, int64_t frame) {
    // The clamp makes a frame past the end give an empty vector, which the seek test relies on for
    // its target of length + 5000.
    size_t at = std::min(samples.size(), static_cast<size_t>(2 * frame));
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
}

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ here. The empty case
    // returns first because data() of an empty vector may be null.
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Two sustained melodic notes; the new song changes track 0 (another waveform and key) and
// keeps track 1 as it is.
SongBuilder oldSong() {
    SongBuilder b;
    // The loop's end at tick 100 lies beyond the 30 ticks rendered by the tests, so no jump back
    // mixes with the reload.
    b.wait(10).loop(0, 100);
    b.track(0).instrument(3).note(0, 40, 60, 200, 6);
    b.track(1).instrument(7).note(0, 50, 60, 150, 3);
    return b;
}
SongBuilder newSong() {
    SongBuilder b;
    b.wait(10).loop(0, 100);
    b.track(0).instrument(12).note(0, 47, 60, 200, 6);
    b.track(1).instrument(7).note(0, 50, 60, 150, 3);
    return b;
}

// Raised cosine over k = 0 .. Ramp - 1. Dividing by Ramp + 1 keeps both ends out: rise(0) is about
// 0.00004 and rise(239) is as far below 1, so neither the first nor the last frame of the ramp
// repeats a plain one.
float rise(int k) {
    return static_cast<float>(0.5 * (1.0 - std::cos(3.14159265358979323846 * (k + 1.0) / (Ramp + 1.0))));
}

// The song of `playing` for `ticks` ticks with de-click, `fresh` put in place at tick `at`.
std::vector<float> renderWithReload(std::shared_ptr<const Song> playing,
                                    std::shared_ptr<const Song> fresh, int64_t at, int64_t ticks) {
    Playback playback = makePlayback(playing, bundledInstruments());
    apply(playback, command::Declick{Ramp});
    apply(playback, command::TickLimit{ticks});
    std::vector<float> out(2 * static_cast<size_t>(ticks) * TickFrames);
    EXPECT_EQ(render(playback, at * TickFrames, out.data()), at * TickFrames);
    // The song is replaced between two ticks; with at = 20 the first call has given 9600 frames,
    // exactly 20 ticks.
    EXPECT_TRUE(atTickBoundary(playback));
    EXPECT_TRUE(apply(playback, command::ReplaceSong{fresh}));
    int64_t rest = (ticks - at) * TickFrames;
    // Asks for one frame more than the tick limit leaves, so the returned count shows that the
    // limit still holds after the replacement. With at = 20 and ticks = 30 it asks for 4801 frames
    // and expects 4800, which is all that out has room for.
    EXPECT_EQ(render(playback, rest + 1, out.data() + 2 * at * TickFrames), rest);
    return out;
}

TEST(PlaybackReload, UnderDeclickTheSeamCrossfadesFromTheOldSongToTheNew) {
    constexpr int64_t At = 20, Ticks = 30;
    auto a = built(oldSong()), b = built(newSong());
    RenderLimits limits{Ticks, 0};
    limits.declickFrames = Ramp;
    // Both songs played from tick 0 without a reload. They can serve as the expected sound on
    // either side of the seam because their notes start at tick 0 and still sound at tick 20: the
    // new song has to come in at the phase it would have had if it had played all along.
    std::vector<float> straightA = renderSong(*a, limits), straightB = renderSong(*b, limits);
    std::vector<float> out = renderWithReload(a, b, At, Ticks);
    ASSERT_EQ(out.size(), straightA.size());

    // Before the seam the old song, from a ramp after it the new one, exactly.
    const size_t seam = 2 * At * TickFrames;
    std::vector<float> before(out.begin(), out.begin() + seam);
    EXPECT_TRUE(sameBytes(before, std::vector<float>(straightA.begin(), straightA.begin() + seam)));
    // From frame 9600 + 240 = 9840 no trace of the old voice may be left, down to the last bit.
    EXPECT_TRUE(sameBytes(framesFrom(out, At * TickFrames + Ramp),
                          framesFrom(straightB, At * TickFrames + Ramp)));
    // On the seam the changed track falls as the new one rises (the kept track adds the
    // same to both, and fall + rise is 1): no sample jumps from one song to the other.
    int notCrossfaded = 0;
    for (int k = 0; k < Ramp; ++k)
        for (int c = 0; c < 2; ++c) {
            size_t i = seam + 2 * static_cast<size_t>(k) + c;
            // Inside the ramp a small tolerance replaces the byte comparison, since this formula
            // rounds its floats in another order than a mix of separate voices does.
            float want = (1 - rise(k)) * straightA[i] + rise(k) * straightB[i];
            if (std::fabs(out[i] - want) > 1e-6f) ++notCrossfaded;
        }
    EXPECT_EQ(notCrossfaded, 0);
    EXPECT_GT(std::fabs(straightB[seam] - straightA[seam]), 1e-3f);  // a cut would be heard
}

TEST(PlaybackReload, TheSameSongPutInPlaceChangesNoByte) {
    auto a = built(oldSong());
    RenderLimits limits{30, 0};
    limits.declickFrames = Ramp;
    // The replacement is a separate Song object with equal content, so the unchanged tracks have
    // to be recognised by what they hold, not by the song's address.
    EXPECT_TRUE(sameBytes(renderWithReload(a, built(oldSong()), 20, 30), renderSong(*a, limits)));
}

// A song with a loop, drums and notes that end and are replaced: what the settings touch.
SongBuilder loopingSong() {
    SongBuilder b;
    // The first pass plays ticks 0 to 11, then each jump back replays ticks 3 to 11, 9 ticks. Two
    // loops are thus 12 + 9 = 21 ticks.
    b.wait(10).loop(3, 12);
    b.track(0).instrument(5).note(0, 40, 2, 200, 2).note(4, 52, 5, 180).note(9, 45, 1);
    b.track(2).instrument(30).shortNotes().note(1, 70, 0, 120, 10).note(6, 64, 0);
    b.track(8).instrument(0).note(0, 65, 1, 200, 6).note(5, 60, 1).note(10, 70, 1);
    b.track(9).instrument(2).note(3, 80, 1, 150, 9);
    return b;
}

struct Settings {
    const char* name;
    // 0 loops and -1 ticks mean no limit. The fade is counted in frames and comes on top of the
    // limit: 15 ticks with a fade of 2000 last 7200 + 2000 = 9200 frames.
    int64_t loops, ticks, fade;
    int32_t declick;
    uint32_t mute;
    float gain;
};
const Settings SettingCases[] = {
    {"plain", 2, -1, 0, 0, 0, 1.0f},
    {"de-click", 2, -1, 0, Ramp, 0, 1.0f},
    {"fade past the loops", 2, -1, 3000, 0, 0, 1.0f},
    {"fade past the ticks, de-click", 0, 15, 2000, Ramp, 0, 1.0f},
    {"mute and gain", 2, -1, 0, 0, 0x101, 0.5f},
    {"everything", 1, -1, 1500, 100, 0x4, 2.0f},
};

// Each call gives a fresh playback at frame 0 with its settings made before any frame is rendered,
// so two playbacks from the same row can be compared byte for byte.
Playback playbackWith(std::shared_ptr<const Song> song, const Settings& s) {
    Playback playback = makePlayback(std::move(song), bundledInstruments());
    apply(playback, command::Declick{s.declick});
    apply(playback, command::Mute{s.mute});
    apply(playback, command::Gain{s.gain});
    apply(playback, command::Fade{s.fade});
    apply(playback, command::TickLimit{s.ticks});
    apply(playback, command::LoopLimit{s.loops});
    return playback;
}

TEST(PlaybackSeek, WhatFollowsASeekIsTheStraightRenderFromThere) {
    auto song = built(loopingSong());
    for (const Settings& s : SettingCases) {
        Playback straight = playbackWith(song, s);
        std::vector<float> whole = renderAll(straight);
        const int64_t length = static_cast<int64_t>(whole.size() / 2);
        // Asked after the playback has run to its end, so this also checks that the length is that
        // of the whole play, not of what remains.
        ASSERT_EQ(playbackLength(straight), length) << s.name;
        // The targets cover both sides of a tick boundary, the middle of a tick, the frames after
        // tick 12 (frame 5860, past the jump back, or in the fade when there is one loop) and the
        // end. Even the shortest row, 5760 + 1500 = 7260 frames, holds all the fixed targets.
        for (int64_t target : {int64_t{0}, int64_t{1}, int64_t{TickFrames - 1}, int64_t{TickFrames},
                               int64_t{3 * TickFrames + 17}, int64_t{12 * TickFrames + 100},
                               length - 1000, length - 1, length, length + 5000}) {
            SCOPED_TRACE(std::string(s.name) + ", frame " + std::to_string(target));
            Playback sought = playbackWith(song, s);
            ASSERT_TRUE(apply(sought, command::SeekToFrame{target}));
            // For a target past the end only the empty remainder is checked, not the reported
            // position.
            if (target <= length) {
                EXPECT_EQ(playbackPosition(sought), target);
            }
            EXPECT_TRUE(sameBytes(renderAll(sought, 1000), framesFrom(whole, target)));
        }
        Playback refused = playbackWith(song, s);
        EXPECT_FALSE(apply(refused, command::SeekToFrame{-1}));
        EXPECT_EQ(playbackPosition(refused), 0);
    }
}

TEST(PlaybackRender, PiecesOfAnySizeGiveTheFramesOfOneRender) {
    auto song = built(loopingSong());
    for (const Settings& s : SettingCases) {
        SCOPED_TRACE(s.name);
        Playback whole = playbackWith(song, s);
        // The positional fields take ticks before loops, the reverse of Settings.
        std::vector<float> expected = renderSong(*song, RenderLimits{s.ticks, s.loops, true,
                                                                     renderVoice, 1, s.declick,
                                                                     s.fade, s.gain, s.mute});
        // 1 << 20 frames exceed the longest row (21 ticks and a fade of 3000, 13080 frames), so
        // the first call renders everything.
        EXPECT_TRUE(sameBytes(renderAll(whole, 1 << 20), expected));
        Playback pieces = playbackWith(song, s);
        apply(pieces, command::Threads{3});
        std::vector<float> got, chunk(2 * 1000);
        // The sizes add up to 1970 frames, 50 more than four ticks, so each round of six meets the
        // tick boundaries at other offsets. The largest, 1000, is what chunk has room for.
        const int64_t sizes[] = {1, 7, 479, 480, 1000, 3};
        for (size_t i = 0;; ++i) {
            int64_t n = render(pieces, sizes[i % 6], chunk.data());
            got.insert(got.end(), chunk.begin(), chunk.begin() + 2 * n);
            // A short count marks the end, and its frames are already appended. If the song ends
            // exactly with a piece, the next call gives 0 and stops the loop.
            if (n < sizes[i % 6]) break;
        }
        EXPECT_TRUE(sameBytes(got, expected));
        EXPECT_EQ(render(pieces, 100, chunk.data()), 0);  // after the end
    }
}

TEST(PlaybackLength, IsWhatIsRenderedOrEndless) {
    SongBuilder zero;
    // Ticks of no frames make the whole play 0 frames long, and the fade of 1000 adds nothing to
    // it.
    zero.wait(0).loop(0, 4);
    zero.track(0).instrument(1).note(1, 40, 2, 100);
    SongBuilder ending;  // no loop to come back: ends once silent
    ending.wait(10).loop(0, 0xFFFFFFFF);
    // The note starts at tick 1 and lasts 3 ticks, so silence, and with it the end, comes at tick
    // 4: 1920 frames.
    ending.track(0).instrument(1).note(1, 40, 3, 100);
    struct Case {
        const char* what;
        SongBuilder song;
        // -1 stands for endless. A fade alone does not end a song, as it starts only where a limit
        // is reached.
        int64_t loops, ticks, fade, length;
    } cases[] = {
        {"no limit", loopingSong(), 0, -1, 0, -1},
        {"no limit, a fade", loopingSong(), 0, -1, 500, -1},
        {"one loop", loopingSong(), 1, -1, 0, 12 * TickFrames},
        {"two loops and a fade", loopingSong(), 2, -1, 700, 21 * TickFrames + 700},
        {"ticks", loopingSong(), 0, 5, 0, 5 * TickFrames},
        {"0 ms ticks", zero, 2, -1, 1000, 0},
        {"its own end", ending, 1, -1, 0, 4 * TickFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playback playback = makePlayback(built(c.song), bundledInstruments());
        apply(playback, command::Fade{c.fade});
        apply(playback, command::TickLimit{c.ticks});
        apply(playback, command::LoopLimit{c.loops});
        EXPECT_EQ(playbackLength(playback), c.length);
        // Rendering an endless playback to its end would not return, so those cases check the
        // announced length only.
        if (c.length >= 0) {
            EXPECT_EQ(static_cast<int64_t>(renderAll(playback).size() / 2), c.length);
        }
    }
}

TEST(PlaybackCommands, ValuesOutOfRangeAreRefusedAndChangeNothing) {
    Playback playback = makePlayback(built(loopingSong()), bundledInstruments());
    EXPECT_FALSE(apply(playback, command::SeekToTicks{-1}));
    EXPECT_FALSE(apply(playback, command::LoopLimit{-1}));
    EXPECT_FALSE(apply(playback, command::Fade{-1}));
    EXPECT_FALSE(apply(playback, command::Declick{-1}));
    EXPECT_FALSE(apply(playback, command::ReplaceSong{nullptr}));
    EXPECT_FALSE(apply(playback, command::Renderer{nullptr}));
    // The values are those of a playback without any settings, so a refused -1 that was stored all
    // the same would show here.
    EXPECT_EQ(playback.settings.limits.loopLimit, 0);
    EXPECT_EQ(playback.settings.fadeFrames, 0);
    EXPECT_EQ(playback.settings.declickFrames, 0);
    EXPECT_EQ(playbackPosition(playback), 0);
}

// A data folder of its own: a wavetable of other bytes and no drum files (silent drums).
std::shared_ptr<const Instruments> otherInstruments(const TempDir& dir) {
    std::vector<uint8_t> bytes(WaveformBankSize);
    // The bytes are the same in each run. The n >> 5 term changes every 32 bytes, which keeps the
    // 256-byte period of n * 13 from simply repeating: byte 32 is 416 ^ 1 = 417, stored as 161.
    for (size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<uint8_t>((n * 13) ^ (n >> 5));
    writeFileBytes(dir.file("wavetable.dat"), bytes);
    return loadInstruments(dir.path);
}

// Two playbacks of two data folders on two threads at the same time give what each gives
// alone (run under ThreadSanitizer too).
TEST(TwoPlaybacks, TwoSongsOfTwoDataFoldersRenderAtOnceAsEachAlone) {
    TempDir dir;
    std::shared_ptr<const Instruments> other = otherInstruments(dir);
    // Missing drum files leave a warning but still give usable instruments. The bundled set's
    // empty warnings below show that each set keeps its own.
    EXPECT_NE(other->warnings.find(dir.file("fx96.pxt") + ": No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(bundledInstruments()->warnings, "");
    auto demo = std::make_shared<Song>();
    std::string problem;
    ASSERT_TRUE(readSongFile(sourcePath("songs/demo.song").c_str(), *demo, problem)) << problem;
    auto looping = built(loopingSong());
    // Called once for the run alone and once for the run at the same time, so both start from
    // equal, unplayed states.
    auto first = [&] {
        Playback p = makePlayback(demo, bundledInstruments());
        apply(p, command::TickLimit{60});
        apply(p, command::Declick{Ramp});
        return p;
    };
    auto second = [&] {
        Playback p = makePlayback(looping, other);
        apply(p, command::LoopLimit{3});
        apply(p, command::Fade{4000});
        return p;
    };
    Playback a = first(), b = second();
    std::vector<float> aloneA = renderAll(a), aloneB = renderAll(b);
    // Two empty renders would count as the same bytes, so the comparisons below need sound to
    // compare.
    ASSERT_FALSE(aloneA.empty());
    ASSERT_FALSE(aloneB.empty());

    std::vector<float> atOnceA, atOnceB;
    Playback a2 = first(), b2 = second();
    // Each thread touches only its own playback and output vector, which are read again after the
    // joins. The piece sizes differ from the 4096 of the runs alone, so the result must not depend
    // on them either.
    std::thread one([&] { atOnceA = renderAll(a2, 777); });
    std::thread two([&] { atOnceB = renderAll(b2, 1234); });
    one.join();
    two.join();
    EXPECT_TRUE(sameBytes(atOnceA, aloneA));
    EXPECT_TRUE(sameBytes(atOnceB, aloneB));
    // The same song with the other instruments sounds otherwise: each has its own.
    Playback mixed = makePlayback(looping, bundledInstruments());
    apply(mixed, command::LoopLimit{3});
    apply(mixed, command::Fade{4000});
    // Song, loops and fade equal those of the second playback, which leaves the instruments as the
    // only difference. Without this check, two playbacks that wrongly shared one set of
    // instruments could still match their runs alone.
    EXPECT_FALSE(sameBytes(renderAll(mixed), aloneB));
}

}  // namespace
