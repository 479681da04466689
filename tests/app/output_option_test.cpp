// The program rendering to a file or standard output: the frames against values worked out
// by hand from a constant waveform bank, the status lines, where --ticks and --loops stop,
// and the file errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef TICKPLAY_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "song/song_file.h"
#include "support/render_song.h"
#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_file.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"

namespace {

// The fixture writes this byte into the bank and twoNotesFrames multiplies by it, so both sides of
// the exact comparisons change together.
constexpr int BankValue = 10;  // every sample of every waveform
// 20 ms at 48000 frames a second. A song whose output size is checked with this must keep
// wait(20).
constexpr size_t FramesPerTick = 960;  // wait 20 ms

// Each test gets a new fixture, so a directory of its own. The program runs inside it, so a
// relative name such as out.wav in the arguments is dir.file("out.wav") afterwards.
struct OutputOptionTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        std::filesystem::create_directory(dir.file("data"));
        writeFileBytes(dir.file("data/wavetable.dat"), std::vector<uint8_t>(25600, BankValue));
    }

    ProgramResult run(const std::vector<std::string>& arguments) {
        return runTickplay(arguments, dir.path);
    }
    // There is one name for every song, so a second call replaces the first song. The shell
    // command in the failed-write test relies on the name song.bin.
    std::string write(const SongBuilder& b) { return b.writeTo(dir.file("song.bin")); }
};

// Two notes: track 0 (pan 3) sounds in ticks 0 and 1, track 1 (pan 9) in tick 2; tick 3 is
// silent; the loop end is 4.
SongBuilder twoNotes() {
    // Instruments and pitches differ freely between the two notes: with a constant bank they leave
    // no trace in the expected frames, where only position, length, volume and pan count.
    SongBuilder b;
    b.wait(20).loop(0, 4);
    b.track(0).instrument(7).note(0, 46, 2, 200, 3);
    b.track(1).instrument(55).note(2, 30, 1, 100, 9);
    return b;
}

// A constant source comes out of the interpolator as itself, so each sounding frame is the
// pan factor times the gain times the constant, rounded to float; a note's first frame is 0.
std::vector<float> twoNotesFrames() {
    // The product is worked out in double and rounded to float once; the tests compare with ==, so
    // another order of rounding could miss by a bit. Factor 6 at volume 200 gives 6 * 0.0008 * 10
    // = 0.048.
    auto value = [](int factor, int volume) {
        return static_cast<float>(factor * (volume * 4e-6) * BankValue);
    };
    // Interleaved stereo, 2 * 4 * 960 = 7680 floats. The zeros stay in place for the first frame
    // of each note and for the silent tick 3.
    std::vector<float> s(2 * 4 * FramesPerTick, 0.0f);
    // Frames 1 to 1919. Pan 3 weighs the first channel 6 and the second 3.
    for (size_t f = 1; f < 2 * FramesPerTick; ++f) {
        s[2 * f] = value(6, 200);
        s[2 * f + 1] = value(3, 200);
    }
    // Frames 1921 to 2879. Pan 9 mirrors pan 3, so the factors swap: 0.012 and 0.024 at volume
    // 100.
    for (size_t f = 2 * FramesPerTick + 1; f < 3 * FramesPerTick; ++f) {
        s[2 * f] = value(3, 100);
        s[2 * f + 1] = value(6, 100);
    }
    return s;
}

// The bytes are copied because a string's buffer may not be read as floats in place. A tail
// shorter than one float is dropped, so a truncated stream shows only in a check of the byte
// count.
std::vector<float> asFloats(const std::string& bytes) {
    std::vector<float> s(bytes.size() / sizeof(float));
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
    return s;
}

TEST_F(OutputOptionTest, RawFramesOnStandardOutputAreExactlyTheMix) {
    // One pass ends at the loop end, after 4 ticks. Without -l the render would be two passes and
    // a fade.
    ProgramResult r = run({"-l", "1", "--output", "-", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.size(), 4 * FramesPerTick * 8);
    EXPECT_EQ(asFloats(r.out), twoNotesFrames());
    const std::string status = "[0 (0 seconds)]   \r[1 (0.02 seconds)]   \r[2 (0.04 seconds)]   \r"
                               "[3 (0.06 seconds)]   \r";
    // Only the end of the error output is compared, so lines before the first status line do not
    // matter. This check must stop the test first, or the unsigned subtraction below would wrap.
    ASSERT_GE(r.err.size(), status.size());
    EXPECT_EQ(r.err.substr(r.err.size() - status.size()), status);
}

// The in-process renderer of the tests gives the program's own stream: the bundled song with
// its waveforms and drums, the first 12 ticks.
TEST(RenderSong, GivesExactlyWhatTheProgramWrites) {
    ProgramRun run;
    run.arguments = {"--ticks", "12", "--output", "-", "songs/demo.song"};
    // The song's path is relative to the source tree, so the program has to run there.
    run.workingDirectory = sourcePath("");
    ProgramResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    Song song{};
    std::string songPath = sourcePath("songs/demo.song");
    ASSERT_TRUE(loadSong(song, songPath.c_str()));
    // The 12 must match --ticks above, or the two streams differ in length.
    std::vector<float> samples = renderSong(song, RenderLimits{12, 0});

    // Two empty streams would compare equal, so the next check needs this one.
    EXPECT_GT(samples.size(), 0u);
    EXPECT_TRUE(asFloats(r.out) == samples);

    // The default renders on every core; one thread and three give the same stream and
    // status lines.
    for (const char* jobs : {"1", "3"}) {
        // A fresh copy each time keeps the --jobs options from piling up.
        ProgramRun threads = run;
        threads.arguments.insert(threads.arguments.begin(), {"--jobs", jobs});
        ProgramResult t = runProgram(threads);
        EXPECT_EQ(t.exitStatus, 0) << t.err;
        EXPECT_TRUE(t.out == r.out) << "--jobs " << jobs;
        EXPECT_EQ(t.err, r.err) << "--jobs " << jobs;
    }
}

TEST_F(OutputOptionTest, TheStatusLineGivesTheTickAndThePlayingTimeAtItsStart) {
    SongBuilder b;
    b.wait(120).loop(0, 100);  // 5760 frames per tick: tick 5 starts at 0.6 s
    // The loop end at 100 is out of reach, so --ticks alone ends the render: ticks 0 to 5, and no
    // status line for 6.
    ProgramResult r = run({"-t", "6", "-o", "-", write(b)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("[4 (0.48 seconds)]   \r[5 (0.6 seconds)]   \r"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[6 "), std::string::npos);
}

TEST_F(OutputOptionTest, TicksAndLoopsStopAtTheRightTick) {
    // With a loop from 1 to 3, reaching 3 jumps back to 1, so two passes give 0 1 2 1 2. With loop
    // end 0 the starting position is already the loop end: the song jumps to the loop start before
    // any tick sounds, and passes count from there. 0xFFFFFFFE shows as -2, since ticks are
    // printed as signed 32-bit numbers.
    struct Case {
        const char* what;
        uint32_t loopStart, loopEnd;
        std::vector<std::string> options;
        std::vector<long> ticks;
    } cases[] = {
        {"output alone plays two passes (its fade left out)", 1, 3, {"--fade", "0"}, {0, 1, 2, 1, 2}},
        {"one pass", 1, 3, {"--loops", "1"}, {0, 1, 2}},
        {"loops", 1, 3, {"--loops", "3"}, {0, 1, 2, 1, 2, 1, 2}},
        {"ticks", 1, 3, {"--ticks", "4"}, {0, 1, 2, 1}},
        {"ticks before loops", 1, 3, {"-l", "9", "-t", "5"}, {0, 1, 2, 1, 2}},
        {"the jump before the first tick is no pass", 0xFFFFFFFE, 0, {"-l", "2"}, {-2, -1, -2, -1}},
        {"loop end 0 and loop start 0 never loop", 0, 0, {"-l", "5"}, {0, 1, 2}},
        {"tick wraps", 2147483646, 0, {"-t", "3"}, {2147483646, 2147483647, -2147483648L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongBuilder b;
        b.wait(20).loop(c.loopStart, c.loopEnd);
        // In the case that never loops, this note's end after tick 2 is what ends the song, long
        // before five passes.
        b.track(0).instrument(1).note(1, 46, 2, 100);  // silent from tick 3 on
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-o", "-", write(b)});
        ProgramResult r = run(arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(statusTicks(r.err), c.ticks);
        // The audio must agree with the status lines: five ticks are 5 * 960 * 8 = 38400 bytes.
        EXPECT_EQ(r.out.size(), c.ticks.size() * FramesPerTick * 8);
    }
}

TEST_F(OutputOptionTest, BadCountsAreUsageErrors) {
    // The whole argument has to be a number in range: trailing letters, a leading space, an empty
    // string and a value beyond 64 bits are all refused. The message quotes the argument unchanged
    // and gives the long option name even for -t and -l.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-t", "-1"}, "tickplay: invalid count '-1' for --ticks\n"},
        {{"--ticks", "12x"}, "tickplay: invalid count '12x' for --ticks\n"},
        {{"--ticks", ""}, "tickplay: invalid count '' for --ticks\n"},
        {{"-l", "0"}, "tickplay: invalid count '0' for --loops\n"},
        {{"--loops", " 3"}, "tickplay: invalid count ' 3' for --loops\n"},
        {{"--loops", "99999999999999999999"},
         "tickplay: invalid count '99999999999999999999' for --loops\n"},
    };
    // The song itself is valid, which leaves the count as the only reason to fail.
    std::string song = write(twoNotes());
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(song);
        ProgramResult r = run(arguments);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_EQ(r.err, c.message + "Try 'tickplay --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(OutputOptionTest, AnUnknownKindOfFileIsAUsageError) {
    ProgramResult r = run({"-o", "song.mp3", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err,
              "tickplay: cannot tell the kind of output file 'song.mp3': name it *.wav, *.flac, "
              "or - for raw frames on standard output\n");
    // The name is refused before anything is created under it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.mp3")));
}

#ifdef TICKPLAY_HAVE_SNDFILE

TEST_F(OutputOptionTest, AWavFileHoldsExactlyTheQueuedFramesAsFloat) {
    // Sound files are de-clicked by default, which would alter the frames around each note's start
    // and end; 0 turns that off so they can equal the raw mix.
    ProgramResult r = run({"-l", "1", "--declick", "0", "--output", "out.wav", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    SoundFile f = readSoundFile(dir.file("out.wav"));
    EXPECT_EQ(f.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(f.info.channels, 2);
    EXPECT_EQ(f.info.samplerate, 48000);
    EXPECT_EQ(f.samples, twoNotesFrames());
}

TEST_F(OutputOptionTest, AFlacFileHolds24BitSamples) {
    // The upper-case ending checks that the kind is recognised whatever the case of its letters.
    ProgramResult r = run({"-l", "1", "--declick", "0", "--output", "out.FLAC", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    SoundFile f = readSoundFile(dir.file("out.FLAC"));
    EXPECT_EQ(f.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(f.info.samplerate, 48000);
    std::vector<float> expected = twoNotesFrames();
    ASSERT_EQ(f.samples.size(), expected.size());
    // A 24-bit sample has steps of 1 / 2^23, so each value may be off by up to one step, unlike
    // the float WAV file.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(f.samples[i], expected[i], 1.0 / (1 << 23)) << "sample " << i;
}

TEST_F(OutputOptionTest, AFileThatCannotBeCreatedIsReportedWithItsPath) {
    ProgramResult r = run({"-o", "missing/out.wav", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("missing/out.wav: No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[0 "), std::string::npos);  // no tick was played
}

#ifdef __linux__
TEST_F(OutputOptionTest, AFailedWriteEndsTheProgramWithTheSystemsReason) {
    // A full disk while the header is written: the open fails.
    std::filesystem::create_symlink("/dev/full", dir.file("full.wav"));
    ProgramResult r = run({"-o", "full.wav", write(twoNotes())});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("full.wav: No space left on device\n"), std::string::npos) << r.err;

    // A file size limit of 1 KiB: the header fits, the first tick does not.
    ProgramRun limited;
    limited.program = "/bin/sh";
    // Ignoring XFSZ survives the exec, so a write past the limit returns an error instead of
    // killing the program by signal. $0 is the argument after the script, the program's path. One
    // tick is 7680 bytes, well over the limit.
    limited.arguments = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" -o big.wav song.bin",
                         TICKPLAY_BINARY};
    write(twoNotes());
    limited.workingDirectory = dir.path;
    r = runProgram(limited);
    EXPECT_EQ(r.exitStatus, 1);
    // The status line of tick 0 is out before its write fails, so it appears although the tick was
    // never stored whole.
    EXPECT_NE(r.err.find("[0 (0 seconds)]   \r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tickplay: big.wav: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[1 "), std::string::npos) << "went on after the failed write";
}
#endif

#else

TEST_F(OutputOptionTest, WithoutLibsndfileWavAndFlacAreUsageErrors) {
    for (const char* name : {"out.wav", "out.flac"}) {
        ProgramResult r = run({"-o", name, write(twoNotes())});
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_NE(r.err.find("this build cannot write"), std::string::npos) << r.err;
        // The first newline is also the last character: the error is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    }
}

#endif

}  // namespace
