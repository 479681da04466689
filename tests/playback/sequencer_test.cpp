// The tick loop in-process: frames per tick, note starts and lengths, events applied at their
// tick, loop jumps, and the limits that end a finite playback. Waveform 1 of the bank is a
// constant, so a sounding frame is exactly the track's pan factor times that constant.
#include "playback/sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "instruments/instruments.h"
#include "support/render_song.h"
#include "support/song_builder.h"

namespace {

constexpr int16_t Level = 50;  // every sample of waveform 1 and of the test drum

// Instruments of which waveform 1 is the constant Level; the drum slots as a test sets them.
std::shared_ptr<Instruments> levelInstruments() {
    auto instruments = std::make_shared<Instruments>();
    std::fill(instruments->waveforms + WaveformLength, instruments->waveforms + 2 * WaveformLength,
              Level);
    return instruments;
}

struct SequencerTest : ::testing::Test {
    Song song{};
    std::shared_ptr<Instruments> instruments = levelInstruments();
    DrumSlots& DrumBank = instruments->drums;
    Playback playback;  // the last render's, where it stopped

    std::vector<float> render(int64_t ticks, int64_t loops = 0) {
        playback = playbackOf(song, instruments);
        return renderSongFrom(playback, RenderLimits{ticks, loops});
    }
    std::vector<float> render(const SongBuilder& b, int64_t ticks, int64_t loops = 0) {
        loadBuiltSong(b, song);
        return render(ticks, loops);
    }
};

// The value a constant source gives on one channel: factor / gain times volume * 4e-6.
float level(double factorOverGain, int volume, int16_t value = Level) {
    return static_cast<float>(factorOverGain * (volume * 4e-6) * value);
}

// Frames [from, to) of one channel (0 left, 1 right) all equal `value`.
::testing::AssertionResult framesAre(const std::vector<float>& s, size_t from, size_t to,
                                     int channel, float value) {
    if (s.size() < 2 * to) return ::testing::AssertionFailure() << "only " << s.size() / 2 << " frames";
    for (size_t f = from; f < to; ++f)
        if (s[2 * f + channel] != value)
            return ::testing::AssertionFailure()
                   << "frame " << f << " channel " << channel << " is " << s[2 * f + channel]
                   << ", not " << value;
    return ::testing::AssertionSuccess();
}

TEST(SamplesPerTick, ExactProductThenTruncation) {
    struct Case {
        int32_t wait;
        uint32_t rate;
        int32_t frames;
    } cases[] = {
        {145, 48000, 6960},  // wait * 0.001 * rate in doubles would give 6959
        {120, 48000, 5760},  {0, 48000, 0},        {1, 48000, 48},
        {65535, 48000, 3145680}, {145, 44100, 6394}, {-1, 48000, -48},
        {65535, 1000000, 65535000},  // the product is beyond 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(samplesPerTickFor(c.wait, c.rate), c.frames) << c.wait << " ms at " << c.rate;
}

TEST(StartNote, StepsSourcesAndLengths) {
    const double second = 1.0 / 48000;
    auto bank = std::make_shared<Instruments>();
    const Instruments& instruments = *bank;
    const int16_t* WaveformBank = instruments.waveforms;
    DrumSlots& DrumBank = bank->drums;
    Track track{};
    track.instrument = 203;  // waveform 3
    track.shortNotes = true;
    Voice melodic;
    startNote(melodic, track, 2, NoteEvent{0, 0, 9, 255, 255}, instruments, 5760, second);
    EXPECT_NEAR(melodic.step, 0.1646247568, 1e-10);
    EXPECT_EQ(melodic.remaining, 6220);  // 1024 / 0.1646247568 = 6220.2
    EXPECT_EQ(melodic.source, WaveformBank + 3 * 256);
    EXPECT_EQ(melodic.sourceLength, 256);

    EXPECT_EQ(melodic.key, 0);

    track.shortNotes = false;
    melodic.phase = 17.5;
    startNote(melodic, track, 7, NoteEvent{0, 46, 4, 255, 255}, instruments, 5760, second);
    EXPECT_NEAR(melodic.step * 48000 / 256, 439.99, 0.005);  // A at about 440 Hz
    EXPECT_EQ(melodic.remaining, 4 * 5760);
    EXPECT_EQ(melodic.phase, 0.0);

    EXPECT_EQ(melodic.key, 46);

    track.fineTune = 1000;  // a semitone up
    startNote(melodic, track, 0, NoteEvent{0, 45, 1, 255, 255}, instruments, 5760, second);
    EXPECT_NEAR(melodic.step * 48000 / 256, 439.99, 0.005);
    startNote(melodic, track, 0, NoteEvent{0, 45, -1, 255, 255}, instruments, 5760, second);
    EXPECT_EQ(melodic.remaining, -5760);  // length -1 of a cut file: silent

    // A drum slot so long that at key 1 it would last more than 2^31 - 1 frames.
    DrumBank[5].assign(31000000, 1);
    Track drumTrack{};
    drumTrack.instrument = 17;  // slot 5
    Voice drum;
    startNote(drum, drumTrack, 12, NoteEvent{0, 1, 0, 255, 255}, instruments, 5760, second);
    EXPECT_EQ(drum.remaining, 2147483647);
    EXPECT_EQ(drum.source, DrumBank[5].data());
    EXPECT_EQ(drum.sourceLength, 31000000);
    DrumBank[5].assign(500, 1);
    startNote(drum, drumTrack, 12, NoteEvent{0, 65, 0, 255, 255}, instruments, 5760, second);
    EXPECT_EQ(drum.step, 0.91875);
    EXPECT_EQ(drum.remaining, 544);
    startNote(drum, drumTrack, 12, NoteEvent{0, -1, 0, 255, 255}, instruments, 5760, second);
    EXPECT_EQ(drum.remaining, 0);
}

TEST_F(SequencerTest, AMelodicNoteSoundsForItsLengthFromTheFirstFrameOfItsTick) {
    SongBuilder b;
    b.wait(10).loop(0, 100);  // 480 frames per tick
    b.track(0).instrument(101).note(1, 46, 2, 200, 3);  // instrument 101 is waveform 1
    std::vector<float> s = render(b, 4);
    ASSERT_EQ(s.size(), 2u * 4 * 480);
    EXPECT_TRUE(framesAre(s, 0, 481, 0, 0.0f));  // tick 0 silent, then the note's first frame
    EXPECT_TRUE(framesAre(s, 481, 1440, 0, level(6, 200)));
    EXPECT_TRUE(framesAre(s, 481, 1440, 1, level(3, 200)));
    EXPECT_TRUE(framesAre(s, 1440, 1920, 0, 0.0f));
    EXPECT_EQ(playback.voices[0].remaining, 0);
}

TEST_F(SequencerTest, ShortNotesLast1024SourceSamplesWhateverTheirLength) {
    SongBuilder b;
    b.wait(100).loop(0, 100);  // 4800 frames per tick
    b.track(0).instrument(1).shortNotes().note(0, 0, 0, 100, 6);
    std::vector<float> s = render(b, 2);
    // key 0: step 0.1646247568, 1024 / step = 6220.2 frames.
    EXPECT_TRUE(framesAre(s, 1, 6220, 1, level(6, 100)));
    EXPECT_TRUE(framesAre(s, 6220, 9600, 1, 0.0f));
}

TEST_F(SequencerTest, ADrumNoteReadsItsSlotOnceAtItsKeysStep) {
    DrumBank[3].assign(500, Level);
    SongBuilder b;
    b.wait(20).loop(0, 100);  // 960 frames per tick
    b.track(8).instrument(15).note(0, 65, 9, 100, 12);  // slot 15 % 12; step 0.91875
    std::vector<float> s = render(b, 1);
    EXPECT_EQ(playback.voices[8].step, 0.91875);
    EXPECT_TRUE(framesAre(s, 0, 1, 1, 0.0f));
    EXPECT_TRUE(framesAre(s, 1, 544, 1, level(6, 100)));  // 500 / 0.91875 = 544.2 frames
    EXPECT_TRUE(framesAre(s, 544, 960, 1, 0.0f));
    EXPECT_TRUE(framesAre(s, 0, 960, 0, 0.0f));  // pan 12: nothing on the left
}

TEST_F(SequencerTest, SilentNotes) {
    struct Case {
        const char* what;
        int track;
        int instrument;
        uint8_t key, length, volume;
        int32_t remaining;  // after 3 ticks of 480 frames
    } cases[] = {
        {"no volume set yet", 0, 1, 46, 4, 255, 480},  // sounds at gain 0
        {"length 0", 0, 1, 46, 0, 100, 0},
        {"empty drum slot", 9, 4, 65, 1, 100, 0},
        {"drum key 0", 9, 3, 0, 1, 100, 0},
    };
    DrumBank[3].assign(500, Level);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongBuilder b;
        b.wait(10).loop(0, 100);
        b.track(c.track).instrument(static_cast<uint8_t>(c.instrument)).note(0, c.key, c.length, c.volume, 6);
        std::vector<float> s = render(b, 3);
        ASSERT_EQ(s.size(), 2u * 3 * 480);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(playback.voices[c.track].remaining, c.remaining);
    }
}

TEST_F(SequencerTest, MinusOneValuesOfACutFileApplyLikeAnyOthers) {
    // One record of which only the position is in the file: key, length, volume and pan
    // read as -1. Key -1 is a note a semitone below key 0; volume -1 inverts; pan -1 gives a
    // right factor of -1.
    SongBuilder b;
    b.wait(100).loop(0, 100);
    b.track(0).instrument(1).shortNotes().note(0, 0, 0);
    loadBuiltSong(b, song, 114 + 4);
    std::vector<float> s = render(1);
    EXPECT_TRUE(framesAre(s, 1, 100, 0, level(6, -1)));
    EXPECT_TRUE(framesAre(s, 1, 100, 1, level(-1, -1)));
    EXPECT_LT(playback.voices[0].step, 0.1646247568);

    // On a plain melodic track length -1 gives a silent note.
    SongBuilder plain;
    plain.wait(100).loop(0, 100);
    plain.track(0).instrument(1).note(0, 0, 0);
    loadBuiltSong(plain, song, 114 + 4);
    s = render(1);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(SequencerTest, AKeyRestartsTheSoundingNoteAndKey255OnlyChangesItsLevel) {
    SongBuilder b;
    b.wait(10).loop(0, 100);
    b.track(0).instrument(1).note(0, 46, 10, 100, 6).note(1, 255, 0, 200).note(2, 50, 1);
    std::vector<float> s = render(b, 4);
    EXPECT_TRUE(framesAre(s, 1, 480, 0, level(6, 100)));
    EXPECT_TRUE(framesAre(s, 480, 960, 0, level(6, 200)));  // not restarted: no silent frame
    EXPECT_TRUE(framesAre(s, 960, 961, 0, 0.0f));            // restarted at phase 0
    EXPECT_TRUE(framesAre(s, 961, 1440, 0, level(6, 200)));
    EXPECT_TRUE(framesAre(s, 1440, 1920, 0, 0.0f));          // its length of 1 tick is over
}

TEST_F(SequencerTest, WaitZeroQueuesNothingButTicksAndEventsGoOn) {
    SongBuilder b;
    b.wait(0).loop(0, 100);
    b.track(0).instrument(1).note(3, 46, 4, 80, 2);
    std::vector<float> s = render(b, 5);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(playback.voices[0].gain, 80 * 4e-6);
    EXPECT_EQ(playback.voices[0].pan, 2);
    EXPECT_EQ(playback.voices[0].remaining, 0);  // 0 frames per tick times length 4
}

TEST_F(SequencerTest, AnEventAtTheLoopStartAppliesOnEveryPass) {
    SongBuilder b;
    b.wait(10).loop(2, 4);  // ticks 0 1 2 3 2 3 ...
    b.track(0).instrument(1).note(0, 46, 255, 50, 6).note(2, 255, 0, 100).note(3, 255, 0, 200);
    std::vector<float> s = render(b, 8);
    ASSERT_EQ(s.size(), 2u * 8 * 480);
    const int volumes[] = {50, 50, 100, 200, 100, 200, 100, 200};
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(framesAre(s, t * 480 + 1, (t + 1) * 480, 0, level(6, volumes[t]))) << "tick " << t;
}

// Ticks played under each limit: the number of 480-frame ticks rendered.
TEST_F(SequencerTest, LimitsStopAtTheRightTick) {
    struct Case {
        const char* what;
        uint32_t loopStart, loopEnd;
        int64_t ticks, loops;
        size_t ticksPlayed;
    } cases[] = {
        {"ticks", 0, 10, 7, 0, 7},
        {"ticks 0", 0, 10, 0, 0, 0},
        {"one loop", 2, 6, -1, 1, 6},                   // 0..5
        {"three loops", 2, 6, -1, 3, 6 + 4 + 4},         // 0..5, 2..5, 2..5
        {"ticks come first", 2, 6, 9, 3, 9},
        {"loops come first", 2, 6, 100, 1, 6},
        {"jump before the first tick is no pass", 0xFFFFFFFE, 0, -1, 1, 2},  // -2 -1
        {"and the next one is", 0xFFFFFFFE, 0, -1, 2, 4},
        // The loop cannot come (back): stop once silent with no event left (the note at
        // tick 1 lasts 2 ticks).
        {"negative loop end", 0, 0xFFFFFFFF, -1, 1, 3},
        {"loop start after loop end", 7, 5, -1, 1, 5},     // 0..4, then 7 is past everything
        {"loop start equal to loop end", 5, 5, -1, 4, 5},
        {"loop end 0, start 0", 0, 0, -1, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongBuilder b;
        b.wait(10).loop(c.loopStart, c.loopEnd);
        b.track(0).instrument(1).note(1, 46, 2, 100);
        std::vector<float> s = render(b, c.ticks, c.loops);
        EXPECT_EQ(s.size(), 2 * 480 * c.ticksPlayed);
    }
}

TEST_F(SequencerTest, WithoutALoopToComeAnEventStillAheadKeepsThePlaybackGoing) {
    SongBuilder b;
    b.wait(10).loop(0, 0xFFFFFFFF);
    b.track(0).instrument(1).note(1, 46, 1, 100);
    b.track(5).note(9, 255, 0, 255, 255);  // changes nothing, but it is still to come
    std::vector<float> s = render(b, -1, 1);
    EXPECT_EQ(s.size(), 2u * 480 * 10);
}

}  // namespace
