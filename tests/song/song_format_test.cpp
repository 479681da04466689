// The text formatter: the same song, comments kept, and stable (its output is in its own
// normal form), over the bundled texts, every text of the fuzz corpus and a text written
// untidily on purpose.
#include "song/song_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Opens the file in binary mode so that line endings reach the parser unchanged. A file that
// cannot be opened gives an empty string, not an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Formats a text that parses; false for one that does not (nothing to format).
bool format(const std::string& text, std::string& formatted, SongImage& image) {
    // The parser fills the image and the line records together, and the formatter needs both
    // beside the very text they came from.
    SongTextLines lines;
    TextError error;
    if (!parseSongText(text, image, error, &lines)) return false;
    formatted = formattedSongText(text, image, lines);
    return true;
}

// Formats the text, then formats the result again. The second parse must succeed, since the
// formatter may not write what the parser refuses; a text that fails the first parse is passed
// over.
void expectStableAndTheSameSong(const std::string& text, const std::string& what) {
    std::string once, twice;
    SongImage original, formatted, again;
    if (!format(text, once, original)) return;
    ASSERT_TRUE(format(once, twice, formatted)) << what << ":\n" << once;
    EXPECT_EQ(twice, once) << what;
    EXPECT_EQ(songBytes(formatted), songBytes(original)) << what;
    // Names are no part of the song's bytes, so the title and track names need checks of their
    // own.
    EXPECT_EQ(formatted.title, original.title) << what;
    for (size_t t = 0; t < 16; ++t) EXPECT_EQ(formatted.tracks[t].name, original.tracks[t].name) << what;
}

TEST(SongFormat, TheBundledAndFuzzCorpusTextsFormatStablyToTheSameSong) {
    std::vector<std::filesystem::path> paths{TICKPLAY_SOURCE_DIR "/songs/demo.txt",
                                             TICKPLAY_SOURCE_DIR "/songs/tuning.txt"};
    for (const auto& entry : std::filesystem::directory_iterator(TICKPLAY_SOURCE_DIR "/fuzz/corpus/text"))
        paths.push_back(entry.path());
    int songs = 0;
    for (const auto& path : paths) {
        std::string text = readText(path), formatted;
        SongImage image;
        // A parsed text adds 1. Unparsable ones cause no failure, so the count below keeps the
        // test from passing on nothing.
        songs += format(text, formatted, image);
        expectStableAndTheSameSong(text, path.string());
    }
    EXPECT_GE(songs, 2) << "the bundled texts at least are songs";
}

TEST(SongFormat, BlanksAreMadeRegularAndCommentsStay) {
    const std::string untidy =
        "\n\n# my song\n"
        "tempo   90    4   # slow\n"
        "loop 0\t16\n"
        "\n\n\n"
        "track 0   Lead \"one\"  # the tune\n"
        "instrument    3\n"
        "   0  A4 4 100 6   # first\n"
        "  +4  48 2\n"
        "# a rest\n"
        "track 8 kick\n"
        "instrument 0\n"
        "0 natural 0 40 6\n"
        "\n";
    // The leading and closing blank lines go and three blank lines shrink to one. The offset +4
    // after tick 0 becomes tick 4, key 48 becomes B4 (A4 is 46), and the volume and pan left out
    // become dashes. The spacing after "track 0" stays.
    const std::string tidy =
        "# my song\n"
        "tempo 90 4  # slow\n"
        "loop 0 16\n"
        "\n"
        "track 0   Lead \"one\"  # the tune\n"
        "instrument 3\n"
        "          0     A4    4  100    6  # first\n"
        "          4     B4    2    -    -\n"
        "# a rest\n"
        "track 8 kick\n"
        "instrument 0\n"
        "          0 natural    0   40    6\n";
    std::string formatted;
    SongImage image;
    ASSERT_TRUE(format(untidy, formatted, image));
    EXPECT_EQ(formatted, tidy);
    expectStableAndTheSameSong(untidy, "untidy");
}

}  // namespace
