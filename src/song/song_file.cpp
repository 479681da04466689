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
// readSong validates nothing and never reads the bytes after the last block; parseSongBytes
// and songBytes keep every byte of a complete file, those after the last block too.
#include "song/song_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A byte that exists comes back as 0 to 255, and a failed read as EOF, so callers do their sums
// without testing each byte; readSong asks the stream afterwards whether it ended.
int32_t readByte(FILE* file) { return std::fgetc(file); }

// The two places readSong reads from: a stream, and the bytes of a whole file held in memory.
// A byte read past the end is -1 (EOF) either way; `ended` tells whether a read went past it.
struct StreamBytes {
    FILE* file;
    int32_t next() { return readByte(file); }
    bool ended() const { return std::feof(file) || std::ferror(file); }
};

struct MemoryBytes {
    const std::string& bytes;
    size_t at = 0;
    bool pastEnd = false;
    int32_t next() {
        if (at < bytes.size()) return static_cast<uint8_t>(bytes[at++]);
        pastEnd = true;
        return -1;
    }
    bool ended() const { return pastEnd; }
};

template <class Bytes>
int32_t nextLE16(Bytes& in) {
    int32_t b0 = in.next();
    int32_t b1 = in.next();
    return b0 + 256 * b1;
}

template <class Bytes>
int32_t nextLE32(Bytes& in) {
    // Wrap-around arithmetic done in unsigned, then read back as two's complement.
    uint32_t b0 = static_cast<uint32_t>(in.next());
    uint32_t b1 = static_cast<uint32_t>(in.next());
    uint32_t b2 = static_cast<uint32_t>(in.next());
    uint32_t b3 = static_cast<uint32_t>(in.next());
    return static_cast<int32_t>((b0 + 256u * b1) + 65536u * (b2 + 256u * b3));
}

template <class Bytes>
bool readSongFrom(Song& song, Bytes& in) {
    song.title.clear();
    song.artist.clear();
    song.comment.clear();
    for (std::string& name : song.trackNames) name.clear();
    for (int i = 0; i < 6; ++i) in.next();
    song.wait = nextLE16(in);
    for (int i = 0; i < 2; ++i) in.next();
    song.loopStart = nextLE32(in);
    song.loopEnd = nextLE32(in);

    for (Track& track : song.tracks) {
        int32_t fineTune = nextLE16(in);
        int32_t instrument = in.next();
        bool shortNotes = in.next() != 0;
        int32_t noteCount = nextLE16(in);
        resetTrack(track, fineTune, instrument, shortNotes, noteCount);
    }
    if (in.ended()) return false;

    std::vector<NoteEvent> records;
    for (Track& track : song.tracks) {
        int32_t n = track.noteCount;
        if (n == 0) continue;
        records.assign(static_cast<size_t>(n), NoteEvent{});
        for (NoteEvent& r : records) r.position = nextLE32(in);
        for (NoteEvent& r : records) r.key = in.next();
        for (NoteEvent& r : records) r.length = in.next();
        for (NoteEvent& r : records) r.volume = in.next();
        for (NoteEvent& r : records) r.pan = in.next();
        for (const NoteEvent& r : records) insertEvent(track, r);
    }
    return true;
}

// The image's little-endian fields, from and into a byte array.
uint32_t getLE(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    // Works down from the most significant byte: 7D 00 gives 0, then 0 << 8 | 125 = 125. Nothing
    // is checked here, so the caller must know that at + size lies within the array.
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Only the low `size` bytes are written and higher bits are dropped, so the value must fit: 1088
// (0x0440) in two bytes goes out as 40 04.
void putLE(std::vector<uint8_t>& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int32_t readLE16(FILE* file) {
    StreamBytes in{file};
    return nextLE16(in);
}

int32_t readLE32(FILE* file) {
    StreamBytes in{file};
    return nextLE32(in);
}

bool readSong(Song& song, FILE* file) {
    StreamBytes in{file};
    return readSongFrom(song, in);
}

bool readSongFromBytes(Song& song, const std::string& bytes) {
    MemoryBytes in{bytes};
    return readSongFrom(song, in);
}

bool loadSong(Song& song, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return false;
    }
    bool complete = readSong(song, file);
    song.title = titleFromPath(path);
    // A stream that cannot be read (a folder, say) gives the system's reason instead.
    int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError != 0)
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(readError));
    else if (!complete)
        std::fprintf(stderr, "%s: not a song file: it ends inside its header\n", path);
    return complete;
}

bool parseSongBytes(const std::vector<uint8_t>& bytes, SongImage& image, std::string& error) {
    // Starting from an empty image drops the records and trailing bytes of an earlier parse. After
    // a failure the image may be partly filled.
    image = SongImage{};
    if (bytes.size() < static_cast<size_t>(SongHeaderSize)) {
        error = "ends inside its header (" + std::to_string(bytes.size()) +
                " bytes; a song file has at least 114)";
        return false;
    }
    for (size_t i = 0; i < 6; ++i) image.ignored[i] = bytes[i];
    image.wait = static_cast<uint16_t>(getLE(bytes, 6, 2));
    image.ignored[6] = bytes[8];
    image.ignored[7] = bytes[9];
    image.loopStart = getLE(bytes, 10, 4);
    image.loopEnd = getLE(bytes, 14, 4);
    std::array<size_t, 16> counts{};
    for (size_t t = 0; t < 16; ++t) {
        size_t at = 18 + 6 * t;
        SongTrackImage& track = image.tracks[t];
        track.fineTune = static_cast<uint16_t>(getLE(bytes, at, 2));
        track.instrument = bytes[at + 2];
        track.noteMode = bytes[at + 3];
        counts[t] = getLE(bytes, at + 4, 2);
    }
    size_t at = SongHeaderSize;
    for (size_t t = 0; t < 16; ++t) {
        size_t n = counts[t];
        // `at` never passes the end, because each block was checked before it was added, so the
        // unsigned subtraction cannot wrap. A record takes 4 + 1 + 1 + 1 + 1 = 8 bytes.
        if (bytes.size() - at < 8 * n) {
            error = "ends inside the note data of track " + std::to_string(t) + " (" +
                    std::to_string(bytes.size()) + " bytes)";
            return false;
        }
        std::vector<SongRecord>& records = image.tracks[t].records;
        records.resize(n);
        // With n = 2 and at = 114, positions lie at 114 and 118, keys at 122, lengths at 124,
        // volumes at 126 and pans at 128; the next block starts at 130.
        for (size_t i = 0; i < n; ++i) {
            records[i].position = getLE(bytes, at + 4 * i, 4);
            records[i].key = bytes[at + 4 * n + i];
            records[i].length = bytes[at + 5 * n + i];
            records[i].volume = bytes[at + 6 * n + i];
            records[i].pan = bytes[at + 7 * n + i];
        }
        at += 8 * n;
    }
    image.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return true;
}

// Mirrors parseSongBytes field by field, so a parsed file comes back byte for byte. A change to
// the order in one must be made in the other.
std::vector<uint8_t> songBytes(const SongImage& image) {
    std::vector<uint8_t> out(image.ignored.begin(), image.ignored.begin() + 6);
    putLE(out, image.wait, 2);
    out.push_back(image.ignored[6]);
    out.push_back(image.ignored[7]);
    putLE(out, image.loopStart, 4);
    putLE(out, image.loopEnd, 4);
    for (const SongTrackImage& t : image.tracks) {
        putLE(out, t.fineTune, 2);
        out.push_back(t.instrument);
        out.push_back(t.noteMode);
        // The count has two bytes, so a track may hold at most 65535 records; both parsers keep to
        // that.
        putLE(out, static_cast<uint32_t>(t.records.size()), 2);
    }
    for (const SongTrackImage& t : image.tracks) {
        for (const SongRecord& r : t.records) putLE(out, r.position, 4);
        for (const SongRecord& r : t.records) out.push_back(r.key);
        for (const SongRecord& r : t.records) out.push_back(r.length);
        for (const SongRecord& r : t.records) out.push_back(r.volume);
        for (const SongRecord& r : t.records) out.push_back(r.pan);
    }
    out.insert(out.end(), image.trailing.begin(), image.trailing.end());
    return out;
}

void songFromImage(const SongImage& image, Song& song) {
    song.wait = image.wait;
    song.loopStart = static_cast<int32_t>(image.loopStart);
    song.loopEnd = static_cast<int32_t>(image.loopEnd);
    for (int t = 0; t < TrackCount; ++t) {
        const SongTrackImage& from = image.tracks[static_cast<size_t>(t)];
        Track& track = song.tracks[t];
        resetTrack(track, from.fineTune, from.instrument, from.noteMode != 0,
                   static_cast<int32_t>(from.records.size()));
        for (const SongRecord& r : from.records)
            insertEvent(track, {static_cast<int32_t>(r.position), r.key, r.length, r.volume, r.pan});
        song.trackNames[static_cast<size_t>(t)] = from.name;
    }
    song.title = image.title;
    song.artist = image.artist;
    song.comment = image.comment;
}

std::string titleFromPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}
