// The player's song reader for both forms. A regular file that holds no NUL byte and whose
// first word (after blanks and '#' comments) is a directive of the text form is read as text
// and built in memory exactly as `tickplay-song build` builds it; every other file (and
// anything that is not a regular file, a pipe say) is read by loadSong, byte by byte, as a
// binary song.
#pragma once

#include <string>

#include "song/song.h"

// The rule above for the bytes of a whole file.
bool looksLikeSongText(const std::string& bytes);

// Loads the song from a file of either form. A binary song is loadSong's, with its reports;
// a text with an error is reported as "PATH:LINE: what is wrong" on standard error and gives
// false, as does every file loadSong refuses. With `problem`, the report (one line, without
// its newline) goes there instead of standard error.
bool loadSongFile(Song& song, const char* path, std::string* problem = nullptr);

// For a reload while playing: reads the file whole and fills the song only when it reads
// without a problem (a text without an error, or a complete binary song). Otherwise leaves
// the song alone and gives false, with one line (no newline) saying what is wrong.
bool readSongFile(const char* path, Song& song, std::string& problem);
