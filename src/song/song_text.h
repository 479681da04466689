// Songs as text: the form people read and write, a lossless image of a song file. The player
// reads it (song_source.h) and the tickplay-song tool prints, builds and checks it.
#pragma once

#include <string>

#include "song/song_file.h"

// The text form of an image.
std::string songText(const SongImage& image);

struct TextError {
    int line = 0;  // 1-based; 0 when the problem is the text as a whole
    std::string message;
};

// Reads the text form. False, with the first problem found, when the text is not a song.
bool parseSongText(const std::string& text, SongImage& image, TextError& error);

// Note names: A4 is key 46, the key at which a 256-sample cycle sounds at 440 Hz; C4 is 37
// and key 0 is B0. Sharps are written with '#', flats with 'b'.
std::string keyName(int key);
// The key of a note name, or -1 when the text is no note name of a key 0 to 254.
int keyFromName(const std::string& name);

// True for the words that start a line of the text form other than a note record (wait,
// loop, track, instrument and so on).
bool isTextDirective(const std::string& word);

// "PATH:LINE: what is wrong", or "PATH: what is wrong" for the text as a whole; no newline.
std::string textErrorReport(const std::string& path, const TextError& error);
