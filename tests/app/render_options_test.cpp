// The options that make renders usable as they are, through the program: fade-out, gain,
// loudness, stems, the refusals before a render (a terminal, an existing file, a render that
// would run away), interrupted renders and renders under a temporary name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef TICKPLAY_HAVE_EBUR128
#include <ebur128.h>
#endif
#ifndef _WIN32
#include <csignal>
#include <cstring>
#endif

#include "playback/shaping.h"
#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_file.h"
#include "support/temp_dir.h"

namespace {

constexpr int BankValue = 10;          // every sample of every waveform
constexpr size_t FramesPerTick = 960;  // wait 20 ms

struct RenderOptionsTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        std::filesystem::create_directory(dir.file("data"));
        writeFileBytes(dir.file("data/wavetable.dat"), std::vector<uint8_t>(25600, BankValue));
        for (const char* fx : {"fx96", "fx97", "fx98", "fx99", "fx9a", "fx9b"})  // empty: silent
            writeFileBytes(dir.file(std::string("data/") + fx + ".pxt"), {});
    }
    ProgramResult run(const std::vector<std::string>& arguments) {
        return runTickplay(arguments, dir.path);
    }
    std::string write(const SongBuilder& b, const std::string& name = "song.bin") {
        return b.writeTo(dir.file(name));
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
};

// A note held from tick 0 through the loop end at tick 6, at a constant level: every frame
// but the note's first is the same, so a fade's level shows directly in the frames.
SongBuilder heldNote() {
    SongBuilder b;
    b.wait(20).loop(2, 6);
    b.track(0).instrument(1).note(0, 46, 200, 200, 6);
    return b;
}

std::vector<float> asFloats(const std::string& bytes) {
    std::vector<float> s(bytes.size() / sizeof(float));
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
    return s;
}

TEST_F(RenderOptionsTest, SettingsAtTheirDefaultsGiveTodaysBytes) {
    std::string song = write(heldNote());
    ProgramResult plain = run({"-o", "-", "-l", "2", song});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    for (std::vector<std::string> options : {std::vector<std::string>{"--gain", "0"},
                                             {"--declick", "0"},
                                             {"--quality", "default"},
                                             {"--gain", "-0.0", "--declick", "0", "--force"}}) {
        options.insert(options.end(), {"-o", "-", "-l", "2", song});
        ProgramResult r = run(options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(r.out == plain.out) << options[0];
        EXPECT_EQ(r.err, plain.err);
    }
}

TEST_F(RenderOptionsTest, TheFadeFollowsTheLimitFallingToExactlyZero) {
    std::string song = write(heldNote());
    for (std::vector<std::string> limit : {std::vector<std::string>{"-l", "2"}, {"-t", "3"}}) {
        SCOPED_TRACE(limit[0]);
        std::vector<std::string> plainArgs = limit, fadeArgs = limit;
        plainArgs.insert(plainArgs.end(), {"-o", "-", song});
        fadeArgs.insert(fadeArgs.end(), {"--fade", "0.05", "-o", "-", song});
        ProgramResult plain = run(plainArgs), faded = run(fadeArgs);
        ASSERT_EQ(faded.exitStatus, 0) << faded.err;
        std::vector<float> p = asFloats(plain.out), f = asFloats(faded.out);
        ASSERT_EQ(f.size(), p.size() + 2 * 2400) << "0.05 s is 2400 frames";
        EXPECT_TRUE(std::equal(p.begin(), p.end(), f.begin())) << "changed before the fade";
        // The held note goes on through the loop jump: its level times the fade's.
        float held = p[p.size() - 2];
        float before = held;
        for (size_t i = p.size(); i < f.size(); i += 2) {
            ASSERT_LE(f[i], before) << "rises at frame " << i / 2;
            before = f[i];
            EXPECT_EQ(f[i], held * static_cast<float>(fadeLevel(static_cast<int64_t>(i - p.size()) / 2, 2400)));
        }
        EXPECT_EQ(f[f.size() - 2], 0.0f);
        EXPECT_FALSE(std::signbit(f[f.size() - 2]));
        EXPECT_EQ(f.back(), 0.0f);
    }
}

// Given none of --ticks, --loops and --fade, a render is two passes and a 10 s fade; --fade 0
// leaves the fade out, and a song that ends before its second pass ends there, as before.
TEST_F(RenderOptionsTest, ARenderEndsWithTwoPassesAndATenSecondFade) {
    std::string song = write(heldNote());
    ProgramResult two = run({"-l", "2", "-o", "-", song});
    ProgramResult ending = run({"-o", "-", song});
    ASSERT_EQ(ending.exitStatus, 0) << ending.err;
    std::vector<float> p = asFloats(two.out), f = asFloats(ending.out);
    ASSERT_EQ(p.size(), 2 * (2 + 2 * 4) * FramesPerTick) << "ticks 0-5, then 2-5";
    ASSERT_EQ(f.size(), p.size() + 2 * 480000);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), f.begin())) << "changed before the fade";
    EXPECT_LT(f[f.size() - 4], f[p.size()]) << "it fades";
    EXPECT_EQ(f[f.size() - 2], 0.0f);
    EXPECT_EQ(f.back(), 0.0f);
    EXPECT_EQ(run({"--fade", "0", "-o", "-", song}).out, two.out);
    EXPECT_EQ(run({"--fade", "0.05", "-o", "-", song}).out.size(), two.out.size() + 8 * 2400);

    SongBuilder noLoop;  // the loop end never comes: the song ends when its note does
    noLoop.wait(20).loop(0, static_cast<uint32_t>(-1));
    noLoop.track(0).instrument(1).note(0, 46, 3, 200, 6);
    std::string once = write(noLoop, "once.bin");
    ProgramResult plain = run({"-l", "1", "-o", "-", once});
    EXPECT_EQ(plain.out.size(), 3 * FramesPerTick * 8);
    EXPECT_EQ(run({"-o", "-", once}).out, plain.out);
}

#ifdef TICKPLAY_HAVE_SNDFILE  // WAV and FLAC files
// A WAV or FLAC file is de-clicked over 2 ms unless --declick says otherwise; the raw stream
// stays the exact stream.
TEST_F(RenderOptionsTest, SoundFilesAreDeclickedOverTwoMillisecondsByDefault) {
    SongBuilder b;  // a note that ends, then one that changes its volume
    b.wait(20).loop(0, 6);
    b.track(0).instrument(1).note(0, 46, 2, 200, 6).note(3, 46, 3, 100, 6).note(4, 255, 0, 200, 255);
    std::string song = write(b);
    auto frames = [&](std::vector<std::string> arguments) {
        bool wav = arguments[arguments.size() - 2] == "out.wav";
        arguments.insert(arguments.begin(), {"-q", "--force", "-l", "1"});
        ProgramResult r = run(arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return wav ? readSoundFile(dir.file("out.wav")).samples : asFloats(r.out);
    };
    std::vector<float> exact = frames({"-o", "-", song});
    std::vector<float> twoMs = frames({"--declick", "2", "-o", "-", song});
    EXPECT_NE(exact, twoMs);
    EXPECT_EQ(frames({"-o", "out.wav", song}), twoMs);
    EXPECT_EQ(frames({"--declick", "0", "-o", "out.wav", song}), exact);
}
#endif

TEST_F(RenderOptionsTest, GainMultipliesEverySampleOnceAsFloat) {
    std::string song = write(heldNote());
    ProgramResult plain = run({"-o", "-", song});
    ProgramResult louder = run({"--gain", "-7.5", "-o", "-", song});
    ASSERT_EQ(louder.exitStatus, 0) << louder.err;
    std::vector<float> p = asFloats(plain.out), g = asFloats(louder.out);
    ASSERT_EQ(p.size(), g.size());
    const float factor = gainFactor(-7.5);
    for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(g[i], p[i] * factor) << "sample " << i;
}

TEST_F(RenderOptionsTest, BadSettingsAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--gain", "25"}, "tickplay: invalid value '25' for --gain (decibels from -60 to 24)"},
        {{"--gain", "-61"}, "tickplay: invalid value '-61' for --gain (decibels from -60 to 24)"},
        {{"--gain", "nan"}, "tickplay: invalid value 'nan' for --gain (decibels from -60 to 24)"},
        {{"--gain", "3dB"}, "tickplay: invalid value '3dB' for --gain (decibels from -60 to 24)"},
        {{"--fade", "-1"}, "tickplay: invalid value '-1' for --fade (seconds from 0 to 3600)"},
        {{"--fade", "inf"}, "tickplay: invalid value 'inf' for --fade (seconds from 0 to 3600)"},
        {{"--declick", "21"}, "tickplay: invalid value '21' for --declick (milliseconds from 0 to 20)"},
        {{"--normalize", "3"}, "tickplay: invalid value '3' for --normalize (LUFS from -70 to 0)"},
        {{"--fade", "2"}, "tickplay: --fade needs an end to fade from: --loops N, --ticks N or --output"},
        {{"--loudness", "-o", "x.wav"}, "tickplay: --loudness goes with --info"},
        {{"--gain", "1", "--normalize", "-20", "-o", "x.wav"},
         "tickplay: --gain and --normalize cannot be given together"},
        {{"--stems", "d", "-o", "x.wav"},
         "tickplay: --stems writes its own mix (DIR.wav): leave out --output"},
    };
    std::string song = write(heldNote());
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(song);
        ProgramResult r = run(arguments);
        EXPECT_EQ(r.exitStatus, 2) << c.line;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists("x.wav"));
}

TEST_F(RenderOptionsTest, QuietWritesNoStatusLineButStillTheErrors) {
    std::string song = write(heldNote());
    ProgramResult r = run({"-q", "-l", "1", "-o", "-", song});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), 6 * FramesPerTick * 8);
#ifdef TICKPLAY_HAVE_SNDFILE
    r = run({"--quiet", "-o", "missing/x.wav", song});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("missing/x.wav: No such file or directory"), std::string::npos) << r.err;
#endif
}

// Files of text that are no song, read as one: the header's loop end lies hundreds of
// millions of ticks in. 114 bytes is the smallest file that has every header.
TEST_F(RenderOptionsTest, ARenderThatWouldRunAwayIsRefusedWithItsLength) {
    std::string readme = "# tickplay\n\ntickplay is a console program that plays one 16-track "
                         "tracker song through the computer's\naudio device. Eight melodic "
                         "tracks play looped single-cycle waveforms.\n";
    std::ofstream(dir.file("notes.txt"), std::ios::binary) << readme.substr(0, 114);
    std::ofstream(dir.file("readme.md"), std::ios::binary) << readme << readme << readme;
    for (const char* name : {"notes.txt", "readme.md"}) {
#ifdef TICKPLAY_HAVE_SNDFILE
        for (const char* output : {"out.wav", "-", "out.flac"}) {
#else
        for (const char* output : {"-"}) {
#endif
            SCOPED_TRACE(std::string(name) + " to " + output);
            ProgramResult r = run({"-o", output, name});
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(r.err.rfind(std::string("tickplay: ") + name + " would render ", 0), 0u) << r.err;
            for (const char* words : {" h ", "more than 2 hours", "lies beyond 2 hours",
                                      "not a song", "--ticks N renders it anyway"})
                EXPECT_NE(r.err.find(words), std::string::npos) << words << " in " << r.err;
            EXPECT_NE(r.err.find(std::string(output) == "out.flac" ? ")" : "B "), std::string::npos);
            EXPECT_FALSE(exists("out.wav"));
            EXPECT_FALSE(exists("out.flac"));
        }
    }
    ProgramResult r = run({"--ticks", "3", "-o", "-", "notes.txt"});
    EXPECT_EQ(r.exitStatus, 0) << "--ticks renders it anyway: " << r.err;

    // A real song past 2 hours: three passes of a loop 1 hour long.
    SongBuilder hour;
    hour.wait(1000).loop(0, 3600);
    std::string song = write(hour);
    r = run({"-l", "3", "-o", "-", song});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("would render 3 h 00 min 00 s of sound (10800 ticks of 1000 ms, 4.1 GB "
                         "of raw frames), more than 2 hours; --ticks N renders it anyway\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not a song"), std::string::npos);
}

#ifndef _WIN32
TEST_F(RenderOptionsTest, RawFramesAreNotWrittenToATerminal) {
    ProgramRun terminal;
    terminal.arguments = {"-o", "-", write(heldNote())};
    terminal.workingDirectory = dir.path;
    terminal.stdoutIsTerminal = true;
    ProgramResult r = runProgram(terminal);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tickplay: refusing to write raw audio to a terminal: redirect standard output "
              "(-o - SONG > song.raw) or write a file (-o song.wav)\n");
    // A file is fine with the terminal on standard output.
#ifdef TICKPLAY_HAVE_SNDFILE
    terminal.arguments = {"-q", "-o", "x.wav", "song.bin"};
    r = runProgram(terminal);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(exists("x.wav"));
#endif
}
#endif

#ifdef TICKPLAY_HAVE_SNDFILE

TEST_F(RenderOptionsTest, AnExistingFileIsReplacedOnlyWithForce) {
    std::string song = write(heldNote());
    writeFileBytes(dir.file("out.wav"), {1, 2, 3});
    ProgramResult r = run({"-o", "out.wav", song});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tickplay: out.wav exists: give --force to replace it\n");
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), (std::vector<uint8_t>{1, 2, 3}));

    r = run({"--force", "-q", "-l", "1", "-o", "out.wav", song});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readSoundFile(dir.file("out.wav")).info.frames, 6 * 960);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              3) << "data, song.bin, out.wav: no temporary file is left";
    EXPECT_EQ(run({"-q", "-o", "out.wav", song}).exitStatus, 1) << "it exists now";

#ifndef _WIN32
    // Through a link: the file it names is replaced (keeping its modes), the link stays.
    writeFileBytes(dir.file("real.wav"), {4, 5});
    std::filesystem::permissions(dir.file("real.wav"), std::filesystem::perms(0640));
    std::filesystem::create_symlink("real.wav", dir.file("link.wav"));
    r = run({"--force", "-q", "-l", "1", "-o", "link.wav", song});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.wav")));
    EXPECT_EQ(readSoundFile(dir.file("real.wav")).info.frames, 6 * 960);
    EXPECT_EQ(std::filesystem::status(dir.file("real.wav")).permissions(),
              std::filesystem::perms(0640));
#endif

    // A folder that is there is no file to replace: the song is rendered into it.
    std::filesystem::create_directory(dir.file("folder.wav"));
    r = run({"--force", "-l", "1", "-o", "folder.wav", song});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readSoundFile(dir.file("folder.wav/song.wav")).info.frames, 6 * 960);
}

TEST_F(RenderOptionsTest, FlacSaysHowManySamplesItClippedWhenAGainIsGiven) {
    SongBuilder loud;  // a square wave of 6 * 254 * 4e-6 * 120 = 0.73, overshooting to 0.86
    loud.wait(20).loop(0, 4);
    loud.track(0).instrument(0).note(0, 46, 4, 254, 6);
    std::vector<uint8_t> bank(25600);
    for (size_t i = 0; i < 256; ++i) bank[i] = static_cast<uint8_t>(i < 128 ? 120 : -120);
    writeFileBytes(dir.file("data/wavetable.dat"), bank);
    std::string song = write(loud);
    ProgramResult r = run({"-q", "--gain", "6", "-o", "loud.flac", song});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err.rfind("tickplay: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" samples beyond full scale were clipped in loud.flac (peak 1."),
              std::string::npos)
        << r.err;
    SoundFile f = readSoundFile(dir.file("loud.flac"));
    for (float s : f.samples) ASSERT_LE(std::fabs(s), 1.0f);
    // Float output keeps them; without --gain no line (today's words).
    EXPECT_EQ(run({"-q", "--gain", "6", "-o", "loud.wav", song}).err, "");
    EXPECT_EQ(run({"-q", "--force", "-o", "loud.flac", song}).err, "");
}

// A stem is the mix of a copy of the song that holds only its track: built here as songs of
// their own and rendered with --output.
TEST_F(RenderOptionsTest, StemsAreTheMixesOfSongsOfOneTrackEach) {
    auto song = [](int only) {
        SongBuilder b;
        b.wait(20).loop(0, 5);
        auto keep = [only](int t) { return only < 0 || only == t; };
        if (keep(0)) b.track(0).instrument(3).note(0, 46, 3, 120, 2).note(3, 50, 2, 90, 6);
        if (keep(2)) b.track(2).instrument(5).note(1, 30, 4, 200, 11);
        if (keep(5)) b.track(5).note(0, 40, 5, 0, 6);  // volume 0: never sounds
        if (keep(9)) b.track(9).note(2, 60, 1, 100, 6);  // an empty drum slot: silent
        return b;
    };
    ProgramResult r = run({"-q", "--stems", "stems", write(song(-1))});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("stems")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"01-melodic-3.wav", "03-melodic-5.wav"}));

    ASSERT_EQ(run({"-q", "-o", "mix.wav", "song.bin"}).exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir.file("stems.wav")), readFileBytes(dir.file("mix.wav")));
    for (int t : {0, 2}) {
        SCOPED_TRACE("track " + std::to_string(t));
        std::string name = "solo" + std::to_string(t);
        write(song(t), name + ".bin");
        ASSERT_EQ(run({"-q", "-o", name + ".wav", name + ".bin"}).exitStatus, 0);
        std::string stem = t == 0 ? "stems/01-melodic-3.wav" : "stems/03-melodic-5.wav";
        EXPECT_EQ(readSoundFile(dir.file(stem)).samples,
                  readSoundFile(dir.file(name + ".wav")).samples);
    }
    // Again: the files are there now.
    r = run({"-q", "--stems", "stems", "song.bin"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tickplay: stems.wav exists: give --force to replace it\n");
    EXPECT_EQ(run({"-q", "--force", "--stems", "stems", "song.bin"}).exitStatus, 0);
}

std::string tagOf(const std::string& path, int kind) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (!file) return "?";
    const char* text = sf_get_string(file, kind);
    std::string tag = text ? text : "";
    sf_close(file);
    return tag;
}

// The text's names tag the files and name the stems; a binary song is titled by its file name.
TEST_F(RenderOptionsTest, NamesTagTheFilesAndNameTheStems) {
    std::ofstream(dir.file("named.txt"))
        << "title Night / Day\nartist Some One\ncomment for the tests\nwait 20\nloop 0 4\n"
           "track 0 lead: square\ninstrument 1\n0 A4 4 200 6\n"
           "track 4\ninstrument 2\n1 A3 2 200 6\n"
           "track 8 kick?\ninstrument 0\n0 natural 0 200 6\n"
           "track 10\ninstrument 5\n0 natural 0 200 6\n";
    struct File {
        std::string path, title, artist, comment, album, track;
    };
    ASSERT_EQ(run({"-q", "-l", "1", "-o", "named.wav", "named.txt"}).exitStatus, 0);
    ASSERT_EQ(run({"-q", "-l", "1", "-o", "named.flac", "named.txt"}).exitStatus, 0);
    ASSERT_EQ(run({"-q", "-l", "1", "-o", "plain.wav", write(heldNote(), "held.song")}).exitStatus, 0);
    ASSERT_EQ(run({"-q", "-l", "1", "--stems", "parts/", "named.txt"}).exitStatus, 0);
    const File files[] = {
        {"named.wav", "Night / Day", "Some One", "for the tests", "", ""},
        {"named.flac", "Night / Day", "Some One", "for the tests", "", ""},
        {"plain.wav", "held", "", "", "", ""},
        {"parts.wav", "Night / Day", "Some One", "for the tests", "", ""},
        {"parts/01-lead- square.wav", "lead: square", "Some One", "for the tests", "Night / Day", "1"},
        {"parts/05-melodic-2.wav", "melodic-2", "Some One", "for the tests", "Night / Day", "5"},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.path);
        std::string path = dir.file(f.path);
        ASSERT_TRUE(exists(f.path));
        EXPECT_EQ(tagOf(path, SF_STR_TITLE), f.title);
        EXPECT_EQ(tagOf(path, SF_STR_ARTIST), f.artist);
        EXPECT_EQ(tagOf(path, SF_STR_COMMENT), f.comment);
        EXPECT_EQ(tagOf(path, SF_STR_ALBUM), f.album);
        EXPECT_EQ(tagOf(path, SF_STR_TRACKNUMBER), f.track);
    }
    // An independent reader: sox shows the FLAC file's Vorbis comments.
    ProgramRun soxi;
    soxi.program = "/bin/sh";
    soxi.arguments = {"-c", "soxi -a named.flac"};
    soxi.workingDirectory = dir.path;
    ProgramResult comments = runProgram(soxi);
    EXPECT_EQ(comments.exitStatus, 0) << "sox is one of the test packages: " << comments.err;
    for (const char* line : {"title=Night / Day\n", "artist=Some One\n", "comment=for the tests\n"})
        EXPECT_NE(comments.out.find(line), std::string::npos) << comments.out;
    // The drum tracks play empty slots here: silent, so no file, whatever their names.
    EXPECT_FALSE(exists("parts/09-kick-.wav"));
    EXPECT_FALSE(exists("parts/11-drums-closed-hat.wav"));
}

#ifndef _WIN32
// A render that fails part-way (a file size limit) over a file that was there leaves that file
// alone and says where the frames written are; with no file there, they are put in its place.
TEST_F(RenderOptionsTest, AFailedRenderRemovesNothingAndNamesThePartialFile) {
    std::string song = write(heldNote());
    writeFileBytes(dir.file("old.wav"), {7, 7, 7});
    ProgramRun limited;
    limited.program = "/bin/sh";
    limited.workingDirectory = dir.path;
    limited.arguments = {"-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" --force -q -o old.wav song.bin",
                         TICKPLAY_BINARY};
    ProgramResult r = runProgram(limited);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("tickplay: old.wav: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("old.wav")), (std::vector<uint8_t>{7, 7, 7}));
    const std::string words = " frames written before the failure are in ";
    size_t at = r.err.find(words);
    ASSERT_NE(at, std::string::npos) << r.err;
    at += words.size();
    std::string partial = r.err.substr(at, r.err.find(' ', at) - at);
    EXPECT_EQ(partial.rfind("old.wav.tickplay-", 0), 0u) << partial;
    EXPECT_GT(readSoundFile(dir.file(partial)).info.frames, 0);

    limited.arguments = {"-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" -q -o new.wav song.bin",
                         TICKPLAY_BINARY};
    r = runProgram(limited);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("tickplay: new.wav holds the "), std::string::npos) << r.err;
    SoundFile f = readSoundFile(dir.file("new.wav"));
    EXPECT_GT(f.info.frames, 0);
    EXPECT_LT(f.info.frames, 6 * 960);
}

// Interrupted renders end at a tick boundary with a valid file of exactly the ticks reported,
// whichever of the signals comes, at whatever moment, into a WAV, FLAC, raw or stems render;
// no temporary file is left. A signal ignored when the program started stays ignored.
TEST_F(RenderOptionsTest, ASignalEndsTheRenderWithEveryTickPlayedSoFar) {
    SongBuilder endless;  // 2000 ticks of 100 ms: far longer than the test waits
    endless.wait(100).loop(0, 2000);
    endless.track(0).instrument(2).note(0, 46, 255, 100, 6);
    endless.track(1).instrument(3).note(0, 50, 255, 100, 6);
    std::string song = write(endless);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGXCPU, SIGXFSZ, SIGPIPE};
    const char* const outputs[] = {"out.wav", "out.flac", "-", "stems"};
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> moment(300, 4000);  // bytes of status lines
    for (int signal : signals)
        for (const char* output : outputs) {
            // A raw stream leaves SIGPIPE alone: its reader gone, the program ends quietly.
            if (signal == SIGPIPE && std::string(output) == "-") continue;
            std::filesystem::remove_all(dir.file("stems"));
            std::filesystem::remove(dir.file("stems.wav"));
            std::filesystem::remove(dir.file(output));
            ProgramRun render;
            render.workingDirectory = dir.path;
            const bool stems = std::string(output) == "stems";
            render.arguments = {stems ? "--stems" : "-o", output, song};
            render.signalNumber = signal;
            render.signalAfterBytes = moment(random);
            SCOPED_TRACE(std::string(output) + " " + strsignal(signal) + " after " +
                         std::to_string(render.signalAfterBytes) + " bytes");
            ProgramResult r = runProgram(render);
            EXPECT_EQ(r.exitStatus, 128 + signal) << r.err;
            size_t at = r.err.find("tickplay: interrupted after ");
            ASSERT_NE(at, std::string::npos) << r.err;
            long ticks = std::stol(r.err.substr(at + 28));
            EXPECT_GT(ticks, 0);
            EXPECT_LT(ticks, 2000);
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, " ticks (%g s)\n", ticks * 0.1);
            EXPECT_EQ(r.err.substr(r.err.find(" ticks (", at)), seconds);
            size_t frames = static_cast<size_t>(ticks) * 4800;
            if (std::string(output) == "-")
                EXPECT_EQ(r.out.size(), frames * 8) << "whole frames of every tick reported";
            else  // the mix, the first of the stems rendered
                EXPECT_EQ(readSoundFile(dir.file(stems ? "stems.wav" : output)).info.frames,
                          static_cast<sf_count_t>(frames));
            EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
        }

    // nohup, or a background job of a script: the signal it ignores does not end the render.
    for (const char* output : {"out.wav", "-"}) {
        SCOPED_TRACE(output);
        std::filesystem::remove(dir.file(output));
        ProgramRun ignoring;
        ignoring.program = "/bin/sh";
        ignoring.workingDirectory = dir.path;
        ignoring.arguments = {"-c", std::string("trap '' HUP INT; exec \"$0\" --ticks 300 -o ") +
                                        output + " song.bin",
                              TICKPLAY_BINARY};
        ignoring.signalNumber = SIGHUP;
        ignoring.signalAfterBytes = moment(random);
        ProgramResult r = runProgram(ignoring);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        if (std::string(output) == "-")
            EXPECT_EQ(r.out.size(), 300u * 4800 * 8);
        else
            EXPECT_EQ(readSoundFile(dir.file(output)).info.frames, 300 * 4800);
    }
}

// Two renders to one name at once: each writes a file of its own, the first to finish puts
// it in place, the other leaves that alone; the name never holds a mix of the two.
TEST_F(RenderOptionsTest, TwoRendersToOneFileNeverInterleave) {
    // Eight tracks sounding throughout, rendered on one thread: enough work that the two
    // renders overlap however fast the renderer is.
    SongBuilder a, b;
    a.wait(100).loop(0, 600);
    b.wait(100).loop(0, 300);
    for (int k = 0; k < 8; ++k)
        for (uint32_t t = 0; t < 600; t += 255) {
            a.track(k).instrument(2 + k).note(t, static_cast<uint8_t>(30 + 3 * k), 255, 20, 6);
            if (t < 300) b.track(k).instrument(3 + k).note(t, static_cast<uint8_t>(20 + 4 * k), 255, 20, 9);
        }
    write(a, "a.bin");
    write(b, "b.bin");
    ASSERT_EQ(run({"-q", "-o", "a.wav", "a.bin"}).exitStatus, 0);
    ASSERT_EQ(run({"-q", "-o", "b.wav", "b.bin"}).exitStatus, 0);

    ProgramRun first, second;
    first.program = second.program = "/bin/sh";
    first.workingDirectory = second.workingDirectory = dir.path;
    first.arguments = {"-c",
                       "\"$0\" -q -j 1 -o same.wav a.bin & \"$0\" -q -j 1 -o same.wav b.bin; "
                       "s=$?; wait $!; echo \"$s $?\"",
                       TICKPLAY_BINARY};
    ProgramResult r = runProgram(first);
    std::vector<uint8_t> result = readFileBytes(dir.file("same.wav"));
    bool isA = result == readFileBytes(dir.file("a.wav"));
    bool isB = result == readFileBytes(dir.file("b.wav"));
    EXPECT_TRUE(isA || isB) << "same.wav is neither render whole";
    // The one that finished second reports where its render is, with status 1.
    EXPECT_TRUE(r.out == "0 1\n" || r.out == "1 0\n") << r.out << r.err;
    EXPECT_NE(r.err.find("was written by someone else during the render; this render is in "
                         "same.wav.tickplay-"),
              std::string::npos)
        << r.err;
}
#endif

#ifdef TICKPLAY_HAVE_EBUR128
// Loudness figures of a written file, measured by libebur128 as the tests' own yardstick.
struct Measured {
    double integrated = 0, truePeak = 0;
};
Measured measureFile(const std::string& path) {
    SoundFile f = readSoundFile(path);
    ebur128_state* state = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, f.samples.data(), static_cast<size_t>(f.info.frames));
    Measured m;
    ebur128_loudness_global(state, &m.integrated);
    for (unsigned c = 0; c < 2; ++c) {
        double peak = 0;
        ebur128_true_peak(state, c, &peak);
        m.truePeak = std::max(m.truePeak, peak);
    }
    ebur128_destroy(&state);
    return m;
}

TEST(Loudness, NormalizeReachesTheTargetAndKeepsTheTruePeakBelowMinusOne) {
    TempDir dir;
    std::string demo = sourcePath("songs/demo.song");
    ProgramRun render;
    render.workingDirectory = sourcePath("");
    for (double target : {-23.0, -16.0}) {
        SCOPED_TRACE(target);
        std::string out = dir.file("n.wav");
        render.arguments = {"-q", "--force", "--normalize", std::to_string(target), "-o", out,
                            "songs/demo.song"};
        ProgramResult r = runProgram(render);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        Measured m = measureFile(out);
        EXPECT_NEAR(m.integrated, target, 0.1);
        EXPECT_LE(20 * std::log10(m.truePeak), -1.0);
        std::printf("target %.1f LUFS: written file %.6f LUFS (error %+.2e LU), true peak %.3f dBTP\n",
                    target, m.integrated, m.integrated - target, 20 * std::log10(m.truePeak));
    }
}

// The true peak of interleaved stereo frames as a band-limited reconstruction reads it: the
// frames and 15 points between each two, each point a 256-frame windowed sinc (Blackman-
// Harris) in double. Only the stretches where a frame is within 6 dB of the loudest frame
// are looked between: a point between quieter frames does not come near the peak in music.
double truePeak16(const std::vector<float>& frames) {
    constexpr int Side = 128;
    constexpr double Pi = 3.14159265358979323846;
    auto weight = [&](double x) {
        if (x == 0) return 1.0;
        double r = (x + Side) / (2 * Side);  // 0 to 1 across the window
        double window = 0.35875 - 0.48829 * std::cos(2 * Pi * r) + 0.14128 * std::cos(4 * Pi * r) -
                        0.01168 * std::cos(6 * Pi * r);
        return std::sin(Pi * x) / (Pi * x) * window;
    };
    double table[16][2 * Side];
    for (int p = 1; p < 16; ++p)
        for (int k = -Side + 1; k <= Side; ++k) table[p][k + Side - 1] = weight(k - p / 16.0);
    const long n = static_cast<long>(frames.size() / 2);
    double peak = 0;
    for (int c = 0; c < 2; ++c) {
        double loudest = 0;
        for (long i = 0; i < n; ++i) loudest = std::max(loudest, std::fabs(double{frames[2 * i + c]}));
        peak = std::max(peak, loudest);
        for (long i = 0; i + 1 < n; ++i) {
            if (std::max(std::fabs(frames[2 * i + c]), std::fabs(frames[2 * i + 2 + c])) < loudest / 2)
                continue;
            for (int p = 1; p < 16; ++p) {
                double y = 0;
                for (int k = -Side + 1; k <= Side; ++k) {
                    long at = i + k;
                    if (at >= 0 && at < n) y += frames[2 * at + c] * table[p][k + Side - 1];
                }
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return peak;
}

// Too loud to reach: the gain is held so that the written file's true peak, read at 16x by the
// test's own band-limited interpolation, is at most -1.00 dBTP; said so, with -q too.
TEST(Loudness, TheCeilingHoldsOnTheWrittenFileAtSixteenTimes) {
    TempDir dir;
    ProgramRun render;
    render.workingDirectory = sourcePath("");
    render.arguments = {"-q", "-t", "128", "--normalize", "-3", "-o", dir.file("n.wav"),
                        "songs/demo.song"};
    ProgramResult r = runProgram(render);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("(held by the true peak)"), std::string::npos) << r.err;
    SoundFile f = readSoundFile(dir.file("n.wav"));
    double peak = 20 * std::log10(truePeak16(f.samples));
    std::printf("held at the ceiling: 16x true peak %.4f dBTP, libebur128 %.4f dBTP\n", peak,
                20 * std::log10(measureFile(dir.file("n.wav")).truePeak));
    EXPECT_LE(peak, -1.0);
    EXPECT_GT(peak, -1.05);
}

// The measurement is of the render as written: --gain moves it by the gain.
TEST(Loudness, InfoMeasuresTheGain) {
    ProgramRun run;
    run.workingDirectory = sourcePath("");
    auto integrated = [&](const char* gain) {
        run.arguments = {"--info", "--loudness", "-t", "64", "--gain", gain, "songs/demo.song"};
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        size_t at = r.out.find("integrated loudness: ");
        return at == std::string::npos ? 0.0 : std::strtod(r.out.c_str() + at + 21, nullptr);
    };
    double plain = integrated("0"), quieter = integrated("-6");
    EXPECT_NEAR(plain - quieter, 6.0, 0.1) << "two figures rounded to 0.1";
    TempDir dir;
    run.arguments = {"-q", "-t", "64", "--gain", "-6", "-o", dir.file("g.wav"), "songs/demo.song"};
    ASSERT_EQ(runProgram(run).exitStatus, 0);
    EXPECT_NEAR(measureFile(dir.file("g.wav")).integrated, quieter, 0.05);
}

// A render that sounds but has no integrated loudness is not normalized, and the line says
// why: shorter than the 400 ms loudness is measured over. Nothing is written.
TEST(Loudness, ARenderTooShortToMeasureIsRefusedWithTheReason) {
    TempDir dir;
    ProgramRun render;
    render.workingDirectory = sourcePath("");
    render.arguments = {"-q", "--normalize", "-23", "--ticks", "3", "-o", dir.file("short.wav"),
                        "songs/demo.song"};
    ProgramResult r = runProgram(render);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tickplay: the render is 375 ms long: loudness is measured over 400 ms at "
                     "least, so it cannot be normalized (--gain sets its level)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("short.wav")));
    // Just long enough: normalized.
    render.arguments[4] = "4";
    r = runProgram(render);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("short.wav")));
}

TEST(Loudness, InfoReportsTheFiguresOfOnePassWithoutWritingAudio) {
    ProgramRun run;
    run.workingDirectory = sourcePath("");
    run.arguments = {"--info", "--loudness", "songs/demo.song"};
    ProgramResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    TempDir dir;
    run.arguments = {"-q", "-o", dir.file("demo.wav"), "songs/demo.song"};
    ASSERT_EQ(runProgram(run).exitStatus, 0);
    Measured m = measureFile(dir.file("demo.wav"));
    char expected[160];
    std::snprintf(expected, sizeof expected, "integrated loudness: %.1f LUFS\n", m.integrated);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    std::snprintf(expected, sizeof expected, "true peak:           %.1f dBTP",
                  20 * std::log10(m.truePeak));
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    for (const char* line : {"loudness range:      ", "sample peak:         "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}
#endif

#endif  // TICKPLAY_HAVE_SNDFILE

}  // namespace
