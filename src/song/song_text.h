// Songs as text: the form people read and write, a lossless image of a song file. The player
// reads it (song_source.h) and the tickplay-song tool prints, builds and checks it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "song/song_file.h"

// The text form of an image.
std::string songText(const SongImage& image);
// One record as the text form writes it, in its columns (tick, key, length, volume, pan),
// without a newline.
std::string songRecordText(const SongRecord& record, bool melodic);

struct TextError {
    int line = 0;  // 1-based; 0 when the problem is the text as a whole
    std::string message;
};

// Where things are in a text (1-based line numbers; 0 when absent) and what a tempo line said,
// for the warnings and the drawing of a song.
struct SongTextLines {
    int waitLine = 0;  // the wait or tempo line
    int loopLine = 0;
    double beatsPerMinute = 0;  // 0: the text gives no tempo
    int ticksPerBeat = 0;
    std::array<int, 16> trackLine{};
    std::array<std::string, 16> trackComment;  // the comment on the track line, if any
    std::array<std::vector<int>, 16> recordLines;  // one for each record of the track
};

// Reads the text form. False, with the first problem found, when the text is not a song.
bool parseSongText(const std::string& text, SongImage& image, TextError& error,
                   SongTextLines* lines = nullptr);

// A tempo line without ticks a beat means four ticks a beat.
constexpr int DefaultTicksPerBeat = 4;

// Drums: key 65 reads a drum slot at 44100 samples a second, its natural pitch; the text
// writes drum keys as natural, natural+N or natural-N. The six slots of the bundled kit have
// names (kick 0, snare 2, tom 4, closed-hat 5, open-hat 6, cowbell 8).
constexpr int NaturalDrumKey = 65;
std::string drumKeyName(int key);
// The name of the drum slot that this instrument number is, or "" (also for 12 and up).
std::string drumName(int instrument);

// Note names: A4 is key 46, the key at which a 256-sample cycle sounds at 440 Hz; C4 is 37
// and key 0 is B0. Sharps are written with '#', flats with 'b'.
std::string keyName(int key);
// The key of a note name, or -1 when the text is no note name of a key 0 to 254.
int keyFromName(const std::string& name);

// A number with at most three decimals, without trailing zeros: 107.143, 125.
std::string formatNumber(double value);

// True for the words that start a line of the text form other than a note record (wait,
// loop, track, instrument and so on).
bool isTextDirective(const std::string& word);

// "PATH:LINE: what is wrong", or "PATH: what is wrong" for the text as a whole; no newline.
std::string textErrorReport(const std::string& path, const TextError& error);
