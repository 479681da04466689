// Song file layout (all values unsigned little-endian, no padding):
//
//   offset  size  content
//   0       6     ignored
//   6       2     tick length in milliseconds       -> Song.wait
//   8       2     ignored
//   10      4     loop start tick                   -> Song.loopStart
//   14      4     loop end tick                     -> Song.loopEnd
//   18      6*16  track headers, track t at 18 + 6t:
//                   +0 2 fine tune, +2 1 instrument, +3 1 note mode (non-zero = short),
//                   +4 2 note count n(t)
//   114     ...   per track with n > 0, in track order: n positions (4 bytes each), then
//                 n keys, n lengths, n volumes and n pans (1 byte each)
//
// Nothing is validated. Bytes after the last block are never read.
#include "song/song_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

int32_t readByte(FILE* file) { return std::fgetc(file); }

}  // namespace

int32_t readLE16(FILE* file) {
    int32_t b0 = readByte(file);
    int32_t b1 = readByte(file);
    return b0 + 256 * b1;
}

int32_t readLE32(FILE* file) {
    // Wrap-around arithmetic done in unsigned, then read back as two's complement.
    uint32_t b0 = static_cast<uint32_t>(readByte(file));
    uint32_t b1 = static_cast<uint32_t>(readByte(file));
    uint32_t b2 = static_cast<uint32_t>(readByte(file));
    uint32_t b3 = static_cast<uint32_t>(readByte(file));
    return static_cast<int32_t>((b0 + 256u * b1) + 65536u * (b2 + 256u * b3));
}

bool readSong(Song& song, FILE* file) {
    for (int i = 0; i < 6; ++i) readByte(file);
    song.wait = readLE16(file);
    for (int i = 0; i < 2; ++i) readByte(file);
    song.loopStart = readLE32(file);
    song.loopEnd = readLE32(file);

    for (Track& track : song.tracks) {
        int32_t fineTune = readLE16(file);
        int32_t instrument = readByte(file);
        bool shortNotes = readByte(file) != 0;
        int32_t noteCount = readLE16(file);
        resetTrack(track, fineTune, instrument, shortNotes, noteCount);
    }
    if (std::feof(file) || std::ferror(file)) return false;

    std::vector<NoteEvent> records;
    for (Track& track : song.tracks) {
        int32_t n = track.noteCount;
        if (n == 0) continue;
        records.assign(static_cast<size_t>(n), NoteEvent{});
        for (NoteEvent& r : records) r.position = readLE32(file);
        for (NoteEvent& r : records) r.key = readByte(file);
        for (NoteEvent& r : records) r.length = readByte(file);
        for (NoteEvent& r : records) r.volume = readByte(file);
        for (NoteEvent& r : records) r.pan = readByte(file);
        for (const NoteEvent& r : records) insertEvent(track, r);
    }
    return true;
}

bool loadSong(Song& song, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return false;
    }
    bool complete = readSong(song, file);
    // A stream that cannot be read (a folder, say) gives the system's reason instead.
    int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError != 0)
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(readError));
    else if (!complete)
        std::fprintf(stderr, "%s: not a song file: it ends inside its header\n", path);
    return complete;
}
