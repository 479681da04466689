/*
 * Checks how a song file's bytes become a Song in memory: field widths and signs, repeated
 * positions, ignored bytes, and files that end too early. The fixture tests describe a song with
 * SongBuilder, write it to a temporary folder, load it into the fixture's Song and compare the
 * fields. Loads within one test reuse that Song, while GoogleTest gives each test a fresh fixture.
 * The last test calls the little-endian readers directly and pins the end-of-file arithmetic
 * behind the positions expected from a cut file.
 */
#include "song/song_file.h"

#include <gtest/gtest.h>

#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

struct SongFileTest : ::testing::Test {
    TempDir dir;
    Song song{};

    // Giving a size cuts the written file to that many bytes, so a test can end it inside a header
    // or a record; without one the song is written whole.
    bool load(const SongBuilder& builder, std::optional<size_t> size = {}) {
        return loadSong(song, builder.writeTo(dir.file("s.song"), size).c_str());
    }
    bool loadBytes(const std::vector<uint8_t>& bytes) {
        writeFileBytes(dir.file("b.song"), bytes);
        return loadSong(song, dir.file("b.song").c_str());
    }
};

TEST_F(SongFileTest, ReadsHeaderTrackHeadersAndTheFiveArrays) {
    SongBuilder b;
    b.wait(145).loop(16, 80);
    // The arguments of note are position, key, length, volume and pan; values such as 255 and
    // 65535 would turn negative if a field were read as signed.
    b.track(0).fineTune(1234).instrument(42).note(3, 46, 4, 200, 6).note(9, 255, 0, 100, 255);
    b.track(8).instrument(5).shortNotes().note(0, 65, 1, 254, 12);
    b.track(15).fineTune(65535).instrument(255).note(7, 0, 255, 0, 0);
    ASSERT_TRUE(load(b));

    EXPECT_EQ(song.wait, 145);
    EXPECT_EQ(song.loopStart, 16);
    EXPECT_EQ(song.loopEnd, 80);

    const Track& t0 = song.tracks[0];
    EXPECT_EQ(t0.fineTune, 1234);
    EXPECT_EQ(t0.instrument, 42);
    EXPECT_FALSE(t0.shortNotes);
    // noteCount is the count stored in the file and events is a map keyed by position, so the two
    // agree only while no position repeats.
    EXPECT_EQ(t0.noteCount, 2);
    ASSERT_EQ(t0.events.size(), 2u);
    const NoteEvent& e = t0.events.at(3);
    EXPECT_EQ(e.position, 3);
    EXPECT_EQ(e.key, 46);
    EXPECT_EQ(e.length, 4);
    EXPECT_EQ(e.volume, 200);
    EXPECT_EQ(e.pan, 6);
    EXPECT_EQ(t0.events.at(9).key, 255);  // bytes widen without sign: 255 stays 255
    EXPECT_EQ(t0.events.at(9).pan, 255);

    EXPECT_TRUE(song.tracks[8].shortNotes);
    EXPECT_EQ(song.tracks[8].events.at(0).volume, 254);
    EXPECT_EQ(song.tracks[15].fineTune, 65535);  // FF FF is 65535, not -1
    EXPECT_EQ(song.tracks[15].instrument, 255);
    EXPECT_EQ(song.tracks[15].events.at(7).length, 255);
    for (int t : {1, 2, 7, 9, 14}) {
        EXPECT_EQ(song.tracks[t].noteCount, 0);
        EXPECT_TRUE(song.tracks[t].events.empty());
    }
}

TEST_F(SongFileTest, HeaderOnlyFileWithAllCountsZeroLoads) {
    SongBuilder b;
    b.wait(7).loop(1, 2);
    // With no notes the file is headers alone, so 114 is also the offset where note data begins;
    // the tests that cut files rely on it.
    ASSERT_EQ(b.bytes().size(), 114u);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(song.wait, 7);
    for (const Track& t : song.tracks) EXPECT_TRUE(t.events.empty());
}

TEST_F(SongFileTest, DuplicatePositionsKeepTheFirstRecord) {
    SongBuilder b;
    // The repeats of position 5 are the second and fourth records, so both an adjacent and a later
    // duplicate must lose to the first.
    b.track(2).note(5, 10, 1, 11, 1).note(5, 20, 2, 22, 2).note(6, 30, 3, 33, 3).note(5, 40, 4, 44, 4);
    ASSERT_TRUE(load(b));
    const Track& t = song.tracks[2];
    // The stored count still includes the two dropped duplicates: four records, two events.
    EXPECT_EQ(t.noteCount, 4);
    ASSERT_EQ(t.events.size(), 2u);
    const NoteEvent& kept = t.events.at(5);
    EXPECT_EQ(kept.key, 10);
    EXPECT_EQ(kept.length, 1);
    EXPECT_EQ(kept.volume, 11);
    EXPECT_EQ(kept.pan, 1);
}

TEST_F(SongFileTest, PositionsSortSignedAndHighValuesAreNegative) {
    SongBuilder b;
    // The builder takes the raw 32 bits; loading reads them as signed, so 0xFFFFFFFF becomes -1
    // and 0x80000000 becomes INT32_MIN.
    b.loop(0xFFFFFFFFu, 0x80000000u);
    b.track(1).note(9, 1, 1).note(0x80000000u, 2, 1).note(0, 3, 1).note(0xFFFFFFFFu, 4, 1).note(4, 5, 1);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(song.loopStart, -1);
    EXPECT_EQ(song.loopEnd, INT32_MIN);
    std::vector<int32_t> positions;
    std::vector<int32_t> keys;
    for (const auto& [pos, ev] : song.tracks[1].events) {
        EXPECT_EQ(pos, ev.position);
        positions.push_back(pos);
        keys.push_back(ev.key);
    }
    // An unsigned order would put 0, 4 and 9 first; the keys, numbered in file order, show that
    // each record moved together with its position.
    EXPECT_EQ(positions, (std::vector<int32_t>{INT32_MIN, -1, 0, 4, 9}));
    EXPECT_EQ(keys, (std::vector<int32_t>{2, 4, 3, 5, 1}));
}

TEST_F(SongFileTest, AnyNonZeroNoteModeMeansShortNotes) {
    SongBuilder b;
    const uint8_t modes[] = {0, 1, 2, 255};
    for (int t = 0; t < 4; ++t) b.track(t).noteMode(modes[t]);
    ASSERT_TRUE(load(b));
    EXPECT_FALSE(song.tracks[0].shortNotes);
    EXPECT_TRUE(song.tracks[1].shortNotes);
    EXPECT_TRUE(song.tracks[2].shortNotes);
    EXPECT_TRUE(song.tracks[3].shortNotes);
}

TEST_F(SongFileTest, IgnoredHeaderBytesAndTrailingBytesChangeNothing) {
    SongBuilder plain;
    plain.wait(90).loop(2, 9);
    plain.track(3).note(1, 50, 2, 100, 3);
    SongBuilder odd = plain;
    odd.leadingBytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xFF};
    odd.gapBytes = {0x12, 0x34};
    // Bytes after the last block would be read as extra records if the reader used them.
    odd.trailingBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    ASSERT_TRUE(load(odd));
    EXPECT_EQ(song.wait, 90);
    EXPECT_EQ(song.loopStart, 2);
    EXPECT_EQ(song.loopEnd, 9);
    for (int t = 0; t < TrackCount; ++t) {
        EXPECT_EQ(song.tracks[t].events.size(), t == 3 ? 1u : 0u) << t;
    }
    const NoteEvent& e = song.tracks[3].events.at(1);
    EXPECT_EQ(e.key, 50);
    EXPECT_EQ(e.length, 2);
    EXPECT_EQ(e.volume, 100);
    EXPECT_EQ(e.pan, 3);
}

TEST_F(SongFileTest, FileCutInsideTheNoteDataReadsMinusOneBytes) {
    SongBuilder b;
    b.track(0).note(0x01020304u, 10, 2, 30, 4).note(7, 11, 3, 31, 5).note(8, 12, 4, 32, 6);
    b.track(5).noteCount(3);  // claims three records that the file does not hold
    // Cut after record 0's position and one byte of record 1's position.
    ASSERT_TRUE(load(b, 114 + 4 + 1));

    const Track& t0 = song.tracks[0];
    // Record 1: one real byte (7) and three -1 bytes: (7 - 256) + 65536 * (-1 - 256).
    int32_t partial = (7 - 256) + 65536 * (-1 - 256);
    ASSERT_EQ(t0.events.size(), 3u);
    EXPECT_TRUE(t0.events.count(0x01020304));
    EXPECT_TRUE(t0.events.count(partial));
    // Each missing byte counts as -1, so a 16-bit half is -1 - 256 = -257 and the whole is -257 +
    // 65536 * -257 = -16843009.
    EXPECT_TRUE(t0.events.count(-16843009));  // all four bytes missing
    for (const auto& [pos, ev] : t0.events) {
        // A missing byte gives -1 where a stored 0xFF gives 255, so the two stay distinguishable.
        EXPECT_EQ(ev.key, -1) << pos;
        EXPECT_EQ(ev.length, -1);
        EXPECT_EQ(ev.volume, -1);
        EXPECT_EQ(ev.pan, -1);
    }
    // Records wholly past the end share one position: only the first stays.
    ASSERT_EQ(song.tracks[5].events.size(), 1u);
    EXPECT_EQ(song.tracks[5].events.begin()->first, -16843009);
    // The count comes from the complete track header and is not lowered to the number of events
    // kept.
    EXPECT_EQ(song.tracks[5].noteCount, 3);
}

TEST_F(SongFileTest, FileEndingInsideItsHeaderIsRefused) {
    SongBuilder b;
    b.track(0).note(1, 2, 3, 4, 5);
    // 113 is one byte short of complete headers, the largest size that must be refused.
    for (size_t size : {0, 1, 17, 18, 60, 113}) {
        EXPECT_FALSE(load(b, size)) << size;
    }
    EXPECT_TRUE(load(b, 114));  // complete headers, note data cut: loads
}

TEST_F(SongFileTest, MissingFileIsRefused) {
    EXPECT_FALSE(loadSong(song, dir.file("absent.song").c_str()));
}

TEST_F(SongFileTest, LoadingAgainKeepsOnlyTheNewSong) {
    SongBuilder first;
    first.track(4).note(1, 1, 1).note(2, 2, 2);
    ASSERT_TRUE(load(first));
    // This reference points into the fixture's song, so after the second load it shows the new
    // contents of track 4.
    const Track& t = song.tracks[4];

    SongBuilder second;
    second.track(4).note(10, 3, 3);
    ASSERT_TRUE(load(second));
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_TRUE(t.events.count(10));
}

TEST(LittleEndianReaders, BuildValuesFromBytesAndCountEndOfFileAsMinusOne) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t le16;
        int32_t le32;  // of the same bytes read from the start
    } cases[] = {
        {{0x34, 0x12, 0x78, 0x56}, 0x1234, 0x56781234},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 65535, -1},
        {{0x00, 0x00, 0x00, 0x80}, 0, INT32_MIN},
        {{0x01}, 1 - 256, (1 - 256) + 65536 * (-1 - 256)},
        {{}, -257, -16843009},
    };
    for (const Case& c : cases) {
        // A temporary file rather than a memory stream, which cannot be empty.
        auto open = [&] {
            FILE* f = std::tmpfile();
            if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            // The stream was just written, so it must be repositioned before reading, and the
            // readers have to start at the first byte.
            std::rewind(f);
            return f;
        };
        // Reading advances a stream, so each reader gets its own copy and both start at byte 0.
        FILE* a = open();
        FILE* b = open();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(readLE16(a), c.le16);
        EXPECT_EQ(readLE32(b), c.le32);
        std::fclose(a);
        std::fclose(b);
    }
}

}  // namespace
