// MIDI files written byte by byte here (running status and all), read by the file reader and
// turned into songs: channels to tracks, chords, drums, controllers, loops, tempo, the grid;
// and files that are not complete, each with a clear error.
#include "song/song_midi.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "song/song_text.h"

namespace {

// A small writer of the file's bytes, apart from the program's own: the test says every
// byte of an event, so running status is written simply by leaving the status out.
struct Chunk {
    std::vector<uint8_t> bytes;
    Chunk& at(uint32_t delta, std::initializer_list<int> event) {
        uint8_t groups[5];
        int n = 0;
        do groups[n++] = delta & 0x7F, delta >>= 7;
        while (delta != 0);
        while (n-- > 0) bytes.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
        for (int b : event) bytes.push_back(static_cast<uint8_t>(b));
        return *this;
    }
    Chunk& meta(uint32_t delta, int type, const std::string& text) {
        at(delta, {0xFF, type, static_cast<int>(text.size())});
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
};

void putBE(std::vector<uint8_t>& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> smf(int format, int division, const std::vector<Chunk>& tracks) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    putBE(out, 6, 4);
    putBE(out, static_cast<uint32_t>(format), 2);
    putBE(out, static_cast<uint32_t>(tracks.size()), 2);
    putBE(out, static_cast<uint32_t>(division), 2);
    for (const Chunk& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        std::vector<uint8_t> body = t.bytes;
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        putBE(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

Chunk tempoTrack(int microseconds) {
    Chunk c;
    c.meta(0, 0x03, "conductor");
    c.at(0, {0xFF, 0x51, 3, microseconds >> 16, (microseconds >> 8) & 0xFF, microseconds & 0xFF});
    return c;
}

MidiImport import(const std::vector<uint8_t>& bytes, int grid = 16) {
    MidiFile file;
    std::string error;
    MidiImport song;
    EXPECT_TRUE(parseMidi(bytes, file, error)) << error;
    MidiImportOptions options;
    options.grid = grid;
    EXPECT_TRUE(importMidi(file, options, song, error)) << error;
    return song;
}

// A track's records as "tick key length volume pan" lines, '-' for no change.
std::vector<std::string> records(const MidiImport& song, int track) {
    std::vector<std::string> out;
    for (const SongRecord& r : song.image.tracks[static_cast<size_t>(track)].records) {
        auto v = [](int x) { return x == 255 ? std::string("-") : std::to_string(x); };
        std::string key = r.key == 255 ? "-" : isMelodicTrack(track) ? keyName(r.key) : drumKeyName(r.key);
        out.push_back(std::to_string(r.position) + " " + key + " " + v(r.length) + " " + v(r.volume) + " " +
                      v(r.pan));
    }
    return out;
}

std::string warnings(const MidiImport& song) {
    std::string out;
    for (const MidiWarning& w : song.warnings)
        out += "track " + std::to_string(w.track) + " bar " + std::to_string(w.bar) + ": " + w.message + "\n";
    return out;
}

constexpr int Q = 96;  // ticks a quarter note in these files: a sixteenth is 24

TEST(MidiImport, TypeZeroChannelsBecomeTracksInOrderOfFirstNote) {
    // One track, two channels: channel 2 plays first, so it gets track 0. Running status
    // carries the note-ons and note-offs (note-on at velocity 0).
    Chunk c;
    c.at(0, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0});  // 600000 us a quarter: 100 beats a minute
    c.at(0, {0xC1, 33});                         // channel 2: a bass program
    c.at(0, {0xB1, 10, 0});                      // hard left
    c.at(0, {0x91, 45, 100}).at(Q, {45, 0});     // A2 for a quarter, velocity 100
    c.at(0, {0xB0, 7, 64}).at(0, {0xB0, 10, 127});
    c.at(0, {0x90, 69, 127}).at(Q / 2, {0x80, 69, 0});  // A4 for an eighth
    c.at(0, {0x91, 47, 50}).at(Q / 4, {0x81, 47, 0});   // channel 2 again, quieter
    MidiImport song = import(smf(0, Q, {c}));
    EXPECT_EQ(song.image.wait, 150);  // 600 ms a beat over 4 ticks
    EXPECT_EQ(song.beatsPerMinute, 100);
    EXPECT_EQ(records(song, 0), (std::vector<std::string>{"0 A2 4 100 0", "6 B2 1 50 -"}));
    EXPECT_EQ(records(song, 1), (std::vector<std::string>{"4 A4 2 64 12"}));
    EXPECT_EQ(song.image.tracks[0].instrument, waveformOfProgram(33));
    EXPECT_EQ(song.image.tracks[1].instrument, waveformOfProgram(0)) << "no program: a piano";
    EXPECT_EQ(song.image.loopStart, 0u);
    EXPECT_EQ(song.image.loopEnd, 16u) << "no loop markers: the whole song, to the end of its bar";
    EXPECT_EQ(warnings(song), "");
}

TEST(MidiImport, TypeOneTracksGiveTheirNamesAndAChordSpreadsOverFreeTracks) {
    Chunk lead;
    lead.meta(0, 0x03, "lead");
    // A C major chord for a half note, then one note while a long one still sounds.
    lead.at(0, {0x90, 60, 90}).at(0, {64, 90}).at(0, {67, 90});
    lead.at(2 * Q, {60, 0}).at(0, {64, 0}).at(0, {67, 0});
    lead.at(0, {72, 80}).at(Q, {74, 80}).at(Q, {72, 0}).at(Q, {74, 0});
    Chunk bass;
    bass.meta(0, 0x03, "bass");
    bass.at(Q, {0x91, 36, 100}).at(Q, {36, 0});
    MidiImport song = import(smf(1, Q, {tempoTrack(500000), lead, bass}));
    EXPECT_EQ(song.image.title, "conductor");
    // Channel 1 plays first (track 0), channel 2 next (track 1); the chord's other notes
    // and the overlap take tracks 2 and 3.
    EXPECT_EQ(records(song, 0), (std::vector<std::string>{"0 C4 8 90 6", "8 C5 8 80 -"}));
    EXPECT_EQ(records(song, 1), (std::vector<std::string>{"4 C2 4 100 6"}));
    EXPECT_EQ(records(song, 2), (std::vector<std::string>{"0 E4 8 90 6", "12 D5 8 80 -"}));
    EXPECT_EQ(records(song, 3), (std::vector<std::string>{"0 G4 8 90 6"}));
    EXPECT_EQ(song.image.tracks[0].name, "lead");
    EXPECT_EQ(song.image.tracks[1].name, "bass");
    EXPECT_EQ(song.image.tracks[2].name, "lead");
    EXPECT_EQ(warnings(song), "");
}

TEST(MidiImport, NotesThatFindNoTrackAreDroppedWithAWarningPerBar) {
    Chunk c;
    for (int bar = 0; bar < 2; ++bar) {  // nine notes at once, twice
        for (int k = 0; k < 9; ++k) c.at(k == 0 && bar > 0 ? 3 * Q : 0, {0x90, 60 + k, 100});
        for (int k = 0; k < 9; ++k) c.at(k == 0 ? Q : 0, {0x80, 60 + k, 0});
    }
    MidiImport song = import(smf(1, Q, {tempoTrack(500000), c}));
    EXPECT_EQ(warnings(song),
              "track 2 bar 1: 1 time: notes of a chord or overlap dropped: no melodic track is free\n"
              "track 2 bar 2: 1 time: notes of a chord or overlap dropped: no melodic track is free\n");
    for (int t = 0; t < 8; ++t) EXPECT_EQ(records(song, t).size(), 2u) << t;
}

TEST(MidiImport, DrumsOnChannelTenGoToTheKitByTheirKeys) {
    Chunk d;
    d.meta(0, 0x03, "drums");
    struct Hit {
        int key;
        int slot;
    };
    const Hit hits[] = {{36, 0}, {38, 2}, {42, 5}, {46, 6}, {45, 4}, {56, 8}, {49, 6}};
    for (const Hit& h : hits) d.at(0, {0x99, h.key, 100}).at(Q / 4, {0x89, h.key, 0});
    MidiImport song = import(smf(1, Q, {tempoTrack(500000), d}));
    // One drum track for each sound, in the order of first hit; the crash cymbal (49) is
    // played by the open hat's track.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(song.image.tracks[static_cast<size_t>(8 + i)].instrument, hits[i].slot) << i;
        EXPECT_EQ(records(song, 8 + i)[0], std::to_string(i) + " natural 1 100 6") << i;
    }
    EXPECT_EQ(records(song, 11), (std::vector<std::string>{"3 natural 1 100 6", "6 natural 1 - -"}));
    EXPECT_EQ(warnings(song), "track 2 bar 1: drum key 49 is no sound of the kit: open-hat plays it\n");
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(records(song, t).empty());
}

TEST(MidiImport, ControllersInsideANoteBecomeRecordsWithoutAKey) {
    Chunk c;
    c.at(0, {0xB0, 7, 100}).at(0, {0x90, 57, 127});
    c.at(Q, {0xB0, 7, 50}).at(0, {10, 0});  // half as loud and hard left while it sounds
    c.at(Q, {0x80, 57, 0});
    c.at(Q, {0xB0, 7, 127});                // between notes: the next note takes it
    c.at(0, {0x90, 57, 64}).at(Q, {0x80, 57, 0});
    MidiImport song = import(smf(1, Q, {tempoTrack(500000), c}));
    EXPECT_EQ(records(song, 0), (std::vector<std::string>{"0 A3 8 100 6", "4 - - 50 0", "12 A3 4 64 -"}));
}

TEST(MidiImport, LoopPointsComeFromTheMarkersOrController111) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> marks;  // tick, 0 marker loopStart, 1 loopEnd, 2 CC111
        uint32_t start, end;
    };
    const Case cases[] = {
        {"markers", {{4 * Q, 0}, {12 * Q, 1}}, 16, 48},
        {"controller 111: the loop runs to the song's end", {{8 * Q, 2}}, 32, 64},
        {"lower-case markers", {{0, 0}, {4 * Q, 1}}, 0, 16},
        {"an end before the start: the start, to the song's end", {{8 * Q, 0}, {4 * Q, 1}}, 32, 64},
    };
    for (const Case& c : cases) {
        Chunk t = tempoTrack(500000);
        uint32_t now = 0;
        std::vector<std::pair<uint32_t, int>> marks = c.marks;
        std::sort(marks.begin(), marks.end());
        for (auto [tick, kind] : marks) {
            if (kind == 2) t.at(tick - now, {0xB0, 111, 0});
            else t.meta(tick - now, 0x06, kind == 0 ? (std::string(c.name) == "lower-case markers" ? "loopstart" : "loopStart") : "loopEnd");
            now = tick;
        }
        Chunk notes;
        notes.at(0, {0x90, 60, 100}).at(15 * Q, {0x80, 60, 0});  // to the end of bar 4
        MidiImport song = import(smf(1, Q, {t, notes}));
        EXPECT_EQ(song.image.loopStart, c.start) << c.name;
        EXPECT_EQ(song.image.loopEnd, c.end) << c.name;
    }
}

TEST(MidiImport, TheGridSetsTheTickAndATempoChangeIsWarnedAtItsBar) {
    Chunk t = tempoTrack(500000);
    t.at(8 * Q, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 120 -> 120 again: no warning
    t.at(0, {0xFF, 0x51, 3, 0x06, 0x1A, 0x80});      // bar 3: 150 beats a minute
    t.at(8 * Q, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0});  // bar 5: 100, then 90: one warning
    t.at(Q, {0xFF, 0x51, 3, 0x0A, 0x2C, 0x2B});
    Chunk notes;
    // Eighth-note triplets: three notes a beat.
    for (int i = 0; i < 3; ++i) notes.at(0, {0x90, 60 + i, 100}).at(Q / 3, {0x80, 60 + i, 0});
    MidiImport triplets = import(smf(1, Q, {t, notes}), 12);
    EXPECT_EQ(triplets.image.wait, 167);  // 500 ms a beat over 3 ticks
    EXPECT_EQ(triplets.ticksPerBeat, 3);
    EXPECT_EQ(records(triplets, 0), (std::vector<std::string>{"0 C4 1 100 6", "1 C#4 1 - -", "2 D4 1 - -"}));
    EXPECT_EQ(warnings(triplets),
              "track 1 bar 3: the tempo changes to 150 beats a minute; the song keeps 120 (it has one tick length)\n"
              "track 1 bar 5: the tempo changes to 100 beats a minute; the song keeps 120 (it has one tick length)\n");
    MidiImport eighths = import(smf(1, Q, {t, notes}), 8);
    EXPECT_EQ(eighths.image.wait, 250);
    // Notes shorter than the grid keep a tick; the third starts on the second eighth.
    EXPECT_EQ(records(eighths, 0)[0], "0 C4 1 100 6");
}

TEST(MidiImport, MetaAndSystemExclusiveEventsInBetweenAreSkipped) {
    Chunk c;
    c.meta(0, 0x01, "a text").at(0, {0xF0, 3, 0x7E, 0x7F, 0xF7});
    c.at(0, {0x90, 60, 100});
    c.meta(Q, 0x06, "verse");  // a meta event ends running status: the next has its status
    c.at(0, {0x80, 60, 0}).at(0, {0xA0, 60, 10}).at(0, {0xD0, 5}).at(0, {0xE0, 0, 64});
    c.at(0, {0x90, 62, 100}).at(Q, {62, 0});
    MidiImport song = import(smf(0, Q, {c}));
    EXPECT_EQ(records(song, 0), (std::vector<std::string>{"0 C4 4 100 6", "4 D4 4 - -"}));
}

TEST(MidiFile, FilesThatAreNotCompleteAreRefusedWithWhereAndWhy) {
    Chunk c;
    c.at(0, {0x90, 60, 100}).at(Q, {0x80, 60, 0});
    const std::vector<uint8_t> good = smf(1, Q, {c});
    auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
    std::vector<uint8_t> shortLength = good, longLength = good, badData = smf(1, Q, {Chunk().at(0, {60, 100})});
    shortLength[21] = 5;  // the track chunk says 5 bytes: the note-off's delta is the last
    longLength[21] = 200;
    std::vector<uint8_t> timecode = good;
    timecode[12] = 0xE7;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0}, "byte 0: not a Standard MIDI File: it does not start with an MThd chunk"},
        {cut(10), "byte 10: the file ends inside its MThd header"},
        {cut(14), "byte 14: the file ends after 0 of the 1 tracks the header gives (is it cut short?)"},
        {cut(good.size() - 3),
         "track 1, byte 18: the chunk says 12 bytes but only 9 are left (is the file cut short?)"},
        {shortLength, "track 1, byte 27: an event runs past the end of its chunk (is the chunk length wrong?)"},
        {longLength, "track 1, byte 18: the chunk says 200 bytes but only 12 are left (is the file cut short?)"},
        {badData, "track 1, byte 23: data byte 60 where a status byte is due (no running status)"},
        {timecode, "byte 12: the time is counted in time-code frames, not ticks a quarter note; only the latter is read"},
    };
    for (const Case& k : cases) {
        MidiFile file;
        std::string error;
        EXPECT_FALSE(parseMidi(k.bytes, file, error)) << k.error;
        EXPECT_EQ(error, k.error);
    }
    MidiFile file;
    std::string error;
    EXPECT_TRUE(parseMidi(good, file, error)) << error;
}

TEST(MidiFile, WhatTheWriterWritesTheReaderReadsBack) {
    MidiFile file;
    file.format = 1;
    file.division = 480;
    MidiTrack track;
    track.events.push_back({0, 0xFF, MetaTrackName, 0, "name"});
    track.events.push_back({0, 0x90, 60, 100, ""});
    track.events.push_back({300000, 0x80, 60, 0, ""});  // a delta of three bytes
    track.events.push_back({300000, 0xC3, 5, 0, ""});
    track.events.push_back({300001, 0xF0, 0, 0, std::string("\x7e\x7f\xf7", 3)});
    file.tracks = {track, MidiTrack{}};
    MidiFile back;
    std::string error;
    ASSERT_TRUE(parseMidi(midiBytes(file), back, error)) << error;
    EXPECT_EQ(back.division, 480);
    ASSERT_EQ(back.tracks.size(), 2u);
    ASSERT_EQ(back.tracks[0].events.size(), 6u) << "and the end of the track";
    for (size_t i = 0; i < 5; ++i) {
        const MidiEvent &a = track.events[i], &b = back.tracks[0].events[i];
        EXPECT_EQ(a.tick, b.tick) << i;
        EXPECT_EQ(a.status, b.status) << i;
        EXPECT_EQ(a.data1, b.data1) << i;
        EXPECT_EQ(a.status == 0xC3 ? 0 : a.data2, b.data2) << i;
        EXPECT_EQ(a.bytes, b.bytes) << i;
    }
    EXPECT_EQ(back.tracks[1].events.size(), 1u);
}

}  // namespace
