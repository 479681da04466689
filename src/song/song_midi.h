// Songs to and from Standard MIDI Files: what a sequencer reads and writes. An import puts the
// file's notes on the song's grid of ticks; an export writes one MIDI track per sounding track.
//
// Keys: MIDI note = key + 23 (A4, key 46, is note 69). Volume: velocity x channel volume
// (controller 7) / 127, so a note at velocity 100 with no controller 7 gets volume 100.
// Pan 0-12 is controller 10 scaled to 0-127 (6, the centre, is 64). Drums go on channel 10
// by the General MIDI drum keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "song/midi_file.h"
#include "song/song_file.h"

struct MidiImportOptions {
    int grid = 16;  // song ticks a whole note: 16 is --grid 1/16; a multiple of 4
};

// Where a warning points: the MIDI track (1-based, as a sequencer counts them; 0: none) and
// the bar (1-based; 0: none).
struct MidiWarning {
    int track = 0;
    int bar = 0;
    std::string message;
};

struct MidiImport {
    // The tracks are named by their MIDI tracks; the title is the first MIDI track's name
    // and the comment its first text event when that track holds no notes (a type-1 file's
    // tempo track).
    SongImage image;
    double beatsPerMinute = 120;  // the first tempo, as the text writes it
    int ticksPerBeat = 4;
    std::vector<MidiWarning> warnings;
};

// Converts a parsed file. False, with the reason, when it cannot be a song (a type-2 file,
// a tempo with no tick length of 1 to 65535 ms on this grid).
bool importMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport& song,
                std::string& error);

// The text of an import: the tempo line, the loop and the tracks under their names.
std::string importedText(const MidiImport& song);

// The kit sound (drum slot) that a General MIDI drum key plays as, and whether the key is
// that sound's own (false: the nearest sound of the kit stands in for it).
int drumSlotOfKey(int key, bool& exact);
// The General MIDI program that stands for a waveform, and the waveform a program gives.
int programOfWaveform(int waveform);
int waveformOfProgram(int program);

struct MidiExportWarning {
    int track = -1;  // the song track; -1: the song as a whole
    std::string message;
};

// A type-1 file of the song: a first track with the tempo (ticksPerBeat song ticks a beat),
// the loop markers, the title and the comment (a text event), then one MIDI track for each track with notes, under its
// name (the track's number and instrument when it has none). Drums go on channel 10, melodic
// track t on channel t + 1 (0-based: t).
MidiFile exportMidi(const SongImage& image, const std::string& title, int ticksPerBeat,
                    std::vector<MidiExportWarning>& warnings);
