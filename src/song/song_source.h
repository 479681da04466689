// The song reader of both programs, for both forms. A file is read whole into memory first
// (a pipe, a FIFO and a device too), at most LargestSongInput bytes, and then one rule decides
// on those bytes: bytes that hold no NUL and whose first word (after a UTF-8 byte order mark,
// blanks and '#' comments) is a directive of the text form are a text, built in memory exactly
// as `tickplay-song build` builds it; anything else is a binary song, read byte by byte as
// loadSong reads it.
#pragma once

#include <cstddef>
#include <string>

#include "song/song.h"

// The largest legal song is about 5.3 MB (16 tracks of 65535 records): nothing bigger than
// this is read.
constexpr size_t LargestSongInput = size_t{64} << 20;

// Reads the file whole into `bytes`. False, with `problem` set to one line "PATH: reason",
// when it cannot be opened or read (a folder, say), or holds more than LargestSongInput bytes
// ("PATH: too big for a song file (N bytes; ...)"). A read error after some bytes leaves them
// in `bytes` and sets `readError` (when given) to the system's error.
bool readWholeInput(const char* path, std::string& bytes, std::string& problem,
                   int* readError = nullptr);

// The rule above for the bytes of a whole file.
bool looksLikeSongText(const std::string& bytes);

// True for a text by that rule, after dropping its byte order mark (if it has one).
bool takeSongText(std::string& bytes);

// Loads the song from a file of either form. A binary song is read as loadSong reads it,
// with its reports; a text with an error is reported as "PATH:LINE: what is wrong" on
// standard error and gives false, as does a file that cannot be read. With `report`, the
// report (one line, without its newline) goes there instead of standard error.
bool loadSongFile(Song& song, const char* path, std::string* report = nullptr);

// For a reload while playing: reads the file whole and fills the song only when it reads
// without a problem (a text without an error, or a complete binary song). Otherwise leaves
// the song alone and gives false, with one line (no newline) saying what is wrong.
bool readSongFile(const char* path, Song& song, std::string& problem);
