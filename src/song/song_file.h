// The binary song file: the player's reader, and the lossless image of a complete file that
// the text form and the tool work on. The layout is written down in song_file.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "song/song.h"

// Little-endian unsigned values built from single-byte reads. A byte read past the end of
// the file counts as -1 (EOF) in the same arithmetic as a real byte.
int32_t readLE16(FILE* file);
int32_t readLE32(FILE* file);

constexpr long SongHeaderSize = 114;  // 18-byte header and 16 track headers of 6 bytes

// Reads the song from an open stream, from its current position, strictly in sequence; the
// names are left empty.
// Returns false when the stream ends before the note data (inside the header or the
// track headers); the song then holds what was read, -1 bytes included.
bool readSong(Song& song, FILE* file);

// The same from the bytes of a whole file: exactly what readSong makes of a stream of them.
bool readSongFromBytes(Song& song, const std::string& bytes);

// Opens the file and reads it; the song's title is then titleFromPath(path), its other
// names empty. On failure writes one line to standard error (the C library's
// report for the path when it cannot be opened or read, or that the file ends inside its
// header) and returns false. A read error inside the note data is reported the same way,
// but the song, read as if the file ended there, loads: returns true.
bool loadSong(Song& song, const char* path);

// Every byte of a complete song file, kept as the file holds it: the records of each track in
// file order (duplicate positions included), the note-mode byte as it is, the eight header
// bytes the player ignores and any bytes after the last block.
struct SongRecord {
    uint32_t position;
    uint8_t key;
    uint8_t length;
    uint8_t volume;
    uint8_t pan;
};

struct SongTrackImage {
    uint16_t fineTune = 0;
    uint8_t instrument = 0;
    uint8_t noteMode = 0;  // 0 = notes last their length, anything else = short notes
    std::vector<SongRecord> records;
    std::string name;  // from the text form only; "" when it has none
};

struct SongImage {
    std::array<uint8_t, 8> ignored{};  // file offsets 0-5 and 8-9
    uint16_t wait = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    std::array<SongTrackImage, 16> tracks;
    std::vector<uint8_t> trailing;  // after the last block; the player never reads them
    // From the text form only: the binary file has no room for them. "" when not given.
    std::string title, artist, comment;
};

// The image of a complete song file. False, with a reason in `error`, when the bytes end
// inside the header or inside a track's note data.
bool parseSongBytes(const std::vector<uint8_t>& bytes, SongImage& image, std::string& error);

// The file bytes of an image (its note counts are its record counts).
std::vector<uint8_t> songBytes(const SongImage& image);

// Fills the song from an image: exactly what readSong makes of the image's file bytes, and
// the image's names.
void songFromImage(const SongImage& image, Song& song);

// The title a song file without one gets: its file name without the folder and the last
// extension ("songs/demo.song" gives "demo").
std::string titleFromPath(const std::string& path);
