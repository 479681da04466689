// Songs as text: a lossless image of a binary song file, and the text form people read and
// write. Used by the tickplay-song tool and its tests; the player never needs it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Every byte of a song file, kept as the file holds it: the records of each track in file
// order (duplicate positions included), the note-mode byte as it is, the eight header bytes
// the player ignores and any bytes after the last block.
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
};

struct SongImage {
    std::array<uint8_t, 8> ignored{};  // file offsets 0-5 and 8-9
    uint16_t wait = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    std::array<SongTrackImage, 16> tracks;
    std::vector<uint8_t> trailing;  // after the last block; the player never reads them
};

// The image of a complete song file. False, with a reason in `error`, when the bytes end
// inside the header or inside a track's note data.
bool parseSongBytes(const std::vector<uint8_t>& bytes, SongImage& image, std::string& error);

// The file bytes of an image (its note counts are its record counts).
std::vector<uint8_t> songBytes(const SongImage& image);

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
