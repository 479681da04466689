// tickplay-song import and export end to end: the bundled songs go out as MIDI files that an
// independent reader (python3-mido) counts note for note, and come back with the same notes;
// the import's warnings and errors as a person sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "song/song_text.h"
#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

ProgramResult songTool(const std::vector<std::string>& arguments) {
    ProgramRun run;
    run.program = TICKPLAY_SONG_TOOL;
    run.arguments = arguments;
    return runProgram(run);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

SongImage parsed(const std::string& path) {
    SongImage image;
    TextError error;
    EXPECT_TRUE(parseSongText(readText(path), image, error)) << path << ":" << error.line << ": " << error.message;
    return image;
}

// What a track plays: its settings, then each note as the player keeps it (the first record
// at a tick) with the volume and pan in force, its length cut where the next note starts.
std::vector<std::string> played(const SongTrackImage& track, bool melodic) {
    std::map<uint32_t, SongRecord> events;
    for (const SongRecord& r : track.records) events.emplace(r.position, r);
    std::vector<std::string> out{"instrument " + std::to_string(track.instrument) + " fine-tune " +
                                 std::to_string(track.fineTune) + " mode " + std::to_string(track.noteMode != 0)};
    int volume = -1, pan = -1;
    for (auto it = events.begin(); it != events.end(); ++it) {
        const SongRecord& r = it->second;
        if (r.volume != 255) volume = r.volume;
        if (r.pan != 255) pan = r.pan;
        if (r.key == 255) continue;
        int length = r.length;
        for (auto next = std::next(it); next != events.end(); ++next)
            if (next->second.key != 255) {
                length = std::min<int>(length, static_cast<int>(next->first - it->first));
                break;
            }
        out.push_back(std::to_string(it->first) + " " + (melodic ? keyName(r.key) : drumKeyName(r.key)) + " " +
                      std::to_string(length) + " " + std::to_string(volume) + " " + std::to_string(pan));
    }
    return out;
}

// The played tracks of a song, melodic and drums apart, in an order of their own (an import
// numbers tracks by first note).
std::vector<std::vector<std::string>> playedTracks(const SongImage& image, bool melodic) {
    std::vector<std::vector<std::string>> out;
    for (int t = melodic ? 0 : 8; t < (melodic ? 8 : 16); ++t)
        if (!image.tracks[static_cast<size_t>(t)].records.empty())
            out.push_back(played(image.tracks[static_cast<size_t>(t)], melodic));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SongMidi, BundledSongsComeBackWithTheirNotesVolumesAndPans) {
    TempDir dir;
    for (const char* name : {"demo", "tuning"}) {
        const std::string text = sourcePath(std::string("songs/") + name + ".txt");
        ProgramResult out = songTool({"export", "--force", text, "-o", dir.file("song.mid")});
        ASSERT_EQ(out.exitStatus, 0) << out.err;
        ProgramResult in = songTool({"import", "--force", dir.file("song.mid"), "-o", dir.file("back.txt")});
        ASSERT_EQ(in.exitStatus, 0) << in.err;
        EXPECT_EQ(in.err, "") << name;
        SongImage before = parsed(text), after = parsed(dir.file("back.txt"));
        EXPECT_EQ(after.wait, before.wait) << name;
        EXPECT_EQ(after.loopStart, before.loopStart) << name;
        EXPECT_EQ(after.loopEnd, before.loopEnd) << name;
        EXPECT_EQ(playedTracks(after, true), playedTracks(before, true)) << name;
        EXPECT_EQ(playedTracks(after, false), playedTracks(before, false)) << name;
        // The title, the comment and the track names go along.
        EXPECT_EQ(after.title, before.title) << name;
        EXPECT_EQ(after.comment, before.comment) << name;
        std::vector<std::string> namesBefore, namesAfter;
        for (size_t t = 0; t < 16; ++t) {
            namesBefore.push_back(before.tracks[t].name);
            namesAfter.push_back(after.tracks[t].name);
        }
        std::sort(namesBefore.begin(), namesBefore.end());
        std::sort(namesAfter.begin(), namesAfter.end());
        EXPECT_EQ(namesAfter, namesBefore) << name;
    }

}

// python3-mido reads the exported demo: a type-1 file, the tempo, one named MIDI track for
// each track with the notes the player plays, drums on channel 10 (9 counted from 0), the
// loop as controller 111 and two markers.
TEST(SongMidi, AnIndependentReaderCountsTheExportsNotes) {
    TempDir dir;
    ASSERT_EQ(songTool({"export", sourcePath("songs/demo.txt"), "-o", dir.file("demo.mid")}).exitStatus, 0);
    std::ofstream(dir.file("count.py")) <<
        "import sys, mido\n"
        "m = mido.MidiFile(sys.argv[1])\n"
        "print('type', m.type, 'tracks', len(m.tracks), 'ppq', m.ticks_per_beat)\n"
        "for t in m.tracks:\n"
        "    ons = [e for e in t if e.type == 'note_on' and e.velocity > 0]\n"
        "    offs = [e for e in t if e.type == 'note_off' or (e.type == 'note_on' and e.velocity == 0)]\n"
        "    chans = sorted({e.channel for e in ons})\n"
        "    marks = [e.text for e in t if e.type == 'marker']\n"
        "    tempos = [round(mido.tempo2bpm(e.tempo), 3) for e in t if e.type == 'set_tempo']\n"
        "    loops = [e.time for e in t if e.type == 'control_change' and e.control == 111]\n"
        "    print(t.name, '|', len(ons), len(offs), chans, marks, tempos, len(loops))\n";
    ProgramRun run;
    run.program = "/usr/bin/python3";
    run.arguments = {dir.file("count.py"), dir.file("demo.mid")};
    ProgramResult counted = runProgram(run);
    ASSERT_EQ(counted.exitStatus, 0) << counted.err;

    // The expected counts from the song itself: notes as the player keeps them.
    SongImage demo = parsed(sourcePath("songs/demo.txt"));
    std::string expected = "type 1 tracks 15 ppq 96\n" + demo.title + " | 0 0 [] ['loopStart', 'loopEnd'] [120.0] 1\n";
    for (int t = 0; t < 16; ++t) {
        if (demo.tracks[static_cast<size_t>(t)].records.empty()) continue;
        std::map<uint32_t, bool> notes;
        for (const SongRecord& r : demo.tracks[static_cast<size_t>(t)].records)
            if (!notes.count(r.position)) notes[r.position] = r.key != 255;
        size_t count = static_cast<size_t>(std::count_if(notes.begin(), notes.end(), [](auto& n) { return n.second; }));
        expected += demo.tracks[static_cast<size_t>(t)].name + " | " + std::to_string(count) + " " + std::to_string(count) + " [" +
                    std::to_string(t < 8 ? t : 9) + "] [] [] 0\n";
    }
    EXPECT_EQ(counted.out, expected);
}

TEST(SongMidi, ImportWarningsPointAtTheMidiTrackAndBarAndWerrorStops) {
    TempDir dir;
    // A type-1 file by hand: a tempo track, then a drum track with a ride cymbal in bar 2.
    const std::vector<uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
        'M', 'T', 'r', 'k', 0, 0, 0, 11, 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0,
        'M', 'T', 'r', 'k', 0, 0, 0, 16, 0, 0x99, 36, 100, 0x83, 0x00, 51, 90, 0, 0x89, 51, 0, 0, 0xFF, 0x2F, 0};
    std::ofstream(dir.file("ride.mid"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<long>(bytes.size()));
    ProgramResult r = songTool({"import", dir.file("ride.mid"), "-o", dir.file("ride.txt")});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, dir.file("ride.mid") + ": MIDI track 2, bar 2: warning: drum key 51 is no sound of the kit: "
                                            "open-hat plays it\n");
    ProgramResult built = songTool({"build", dir.file("ride.txt"), "-o", dir.file("ride.song")});
    EXPECT_EQ(built.exitStatus, 0) << built.err;

    ProgramResult strict = songTool({"import", "--werror", dir.file("ride.mid"), "-o", dir.file("strict.txt")});
    EXPECT_EQ(strict.exitStatus, 1);
    EXPECT_NE(strict.err.find("bar 2: error: drum key 51"), std::string::npos) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("strict.txt")));

    // A file cut short: its error, and nothing written.
    std::ofstream(dir.file("cut.mid"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 45);
    ProgramResult cut = songTool({"import", dir.file("cut.mid"), "-o", dir.file("cut.txt")});
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_EQ(cut.err, dir.file("cut.mid") + ": track 2, byte 37: the chunk says 16 bytes but only 4 are left "
                                             "(is the file cut short?)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.txt")));
}

}  // namespace
