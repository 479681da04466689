// Standard MIDI Files: the chunks read into plain event lists and written back. Types 0, 1
// and 2 are read (the caller decides what it takes); the writer makes any type from the same
// record, one MTrk chunk per track, each event with its own status byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MidiEvent {
    uint32_t tick = 0;    // absolute, in the file's ticks
    uint8_t status = 0;   // 0x80-0xEF a channel message, 0xF0 or 0xF7 system exclusive, 0xFF meta
    uint8_t data1 = 0;    // channel message: key or controller or program; meta: its type
    uint8_t data2 = 0;    // channel message: velocity or value (pitch bend: the high 7 bits)
    std::string bytes;    // meta and system exclusive: the payload
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order, so ticks never decrease
};

struct MidiFile {
    int format = 1;
    int division = 96;  // ticks a quarter note (the reader refuses time-code divisions)
    std::vector<MidiTrack> tracks;
};

// Meta event types that the song converter reads or writes.
constexpr uint8_t MetaText = 0x01, MetaTrackName = 0x03, MetaInstrumentName = 0x04,
                  MetaMarker = 0x06, MetaEndOfTrack = 0x2F, MetaTempo = 0x51,
                  MetaTimeSignature = 0x58;

// Reads the file's bytes. False, with one line saying what is wrong and where (byte offsets
// from the start of the file), for anything that is not a complete file: a missing or short
// header, a chunk longer than the file, an event running past its chunk's end (a wrong chunk
// length), a data byte with no running status, a number over four bytes. Unknown chunks are
// skipped.
bool parseMidi(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& error);

// The file bytes. Every track ends with an end-of-track meta event at its last tick (one is
// added when the track has none). Events must be in tick order within a track.
std::vector<uint8_t> midiBytes(const MidiFile& file);
