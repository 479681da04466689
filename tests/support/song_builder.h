// Writes song files from a few lines of C++:
//
//   SongBuilder song;
//   song.wait(120).loop(0, 32);
//   song.track(0).instrument(3).note(0, 46, 4, 200, 6);
//   std::string path = song.writeTo(dir.file("a.song"));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct EventRecord {
    uint32_t position;
    uint8_t key;
    uint8_t length;
    uint8_t volume;
    uint8_t pan;
};

struct TrackBuilder {
    uint16_t fineTuneValue = 0;
    uint8_t instrumentValue = 0;
    uint8_t noteModeValue = 0;
    std::optional<uint16_t> noteCountValue;  // when set, written instead of the record count
    std::vector<EventRecord> records;

    TrackBuilder& fineTune(uint16_t value) { fineTuneValue = value; return *this; }
    TrackBuilder& instrument(uint8_t value) { instrumentValue = value; return *this; }
    TrackBuilder& noteMode(uint8_t value) { noteModeValue = value; return *this; }
    TrackBuilder& shortNotes() { return noteMode(1); }
    TrackBuilder& noteCount(uint16_t value) { noteCountValue = value; return *this; }
    TrackBuilder& note(uint32_t position, uint8_t key, uint8_t length, uint8_t volume = 255,
                       uint8_t pan = 255) {
        records.push_back({position, key, length, volume, pan});
        return *this;
    }
};

struct SongBuilder {
    std::array<uint8_t, 6> leadingBytes{};
    std::array<uint8_t, 2> gapBytes{};  // the two ignored bytes at offset 8
    uint16_t waitValue = 100;
    uint32_t loopStartValue = 0;
    uint32_t loopEndValue = 0;
    std::array<TrackBuilder, 16> tracks;
    std::vector<uint8_t> trailingBytes;  // appended after the last block

    SongBuilder& wait(uint16_t ms) { waitValue = ms; return *this; }
    SongBuilder& loop(uint32_t start, uint32_t end) {
        loopStartValue = start;
        loopEndValue = end;
        return *this;
    }
    TrackBuilder& track(int index) { return tracks.at(static_cast<size_t>(index)); }

    std::vector<uint8_t> bytes() const;
    // Writes the bytes (cut to the first `size` bytes when given) and returns the path.
    std::string writeTo(const std::string& path, std::optional<size_t> size = {}) const;
};

// Writes bytes to a file, failing the test when it cannot.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFileBytes(const std::string& path);
