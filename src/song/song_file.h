// The binary song file reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "song/song.h"

// Little-endian unsigned values built from single-byte reads. A byte read past the end of
// the file counts as -1 (EOF) in the same arithmetic as a real byte.
int32_t readLE16(FILE* file);
int32_t readLE32(FILE* file);

constexpr long SongHeaderSize = 114;  // 18-byte header and 16 track headers of 6 bytes

// Reads the song from an open stream, from its current position, strictly in sequence.
// Returns false when the stream ends before the note data (inside the header or the
// track headers); the song then holds what was read, -1 bytes included.
bool readSong(Song& song, FILE* file);

// Opens the file and reads it. On failure writes one line to standard error (the C library's
// report for the path when it cannot be opened or read, or that the file ends inside its
// header) and returns false. A read error inside the note data is reported the same way,
// but the song, read as if the file ended there, loads: returns true.
bool loadSong(Song& song, const char* path);
