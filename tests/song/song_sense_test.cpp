// The warning for a file that plays as a binary song but is surely something else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "song/song_file.h"
#include "song/song_sense.h"
#include "song/song_source.h"
#include "support/song_builder.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A file of made-up bytes in the shape of another program's song: a title padded with zeros,
// 31 named instrument records and some pattern bytes.
std::string madeUpModule() {
    std::string bytes = "my own test tune";
    bytes.resize(20, '\0');
    for (int i = 1; i <= 31; ++i) {
        std::string name = "instrument " + std::to_string(i);
        name.resize(22, '\0');
        bytes += name + std::string("\x10\x00\x00\x40\x00\x00\x00\x01", 8);
    }
    bytes += std::string("\x02\x7f\x00\x01", 4) + std::string(128, '\0');
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>((i * 37) % 251);
    return bytes;
}

std::string randomBytes(size_t size) {
    std::mt19937 random(24);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST(SongSense, SongsOfEveryKindLookLikeSongs) {
    const std::string source = TICKPLAY_SOURCE_DIR;
    std::vector<std::string> files;
    for (const char* folder : {"/songs", "/fuzz/corpus/song", "/fuzz/corpus/text"})
        for (const auto& entry : std::filesystem::directory_iterator(source + folder))
            files.push_back(entry.path().string());
    int complete = 0;
    for (const std::string& path : files) {
        std::string bytes = readText(path);
        // The fuzz corpora also hold inputs that are no song at all (bytes the fuzzer grew,
        // cut short inside their notes, or texts that are not the text form): only the texts
        // and the whole binary songs count here.
        SongImage image;
        std::string error;
        if (!looksLikeSongText(bytes) &&
            !parseSongBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), image, error))
            continue;
        ++complete;
        EXPECT_EQ(unlikelySongReason(bytes), "") << path;
    }
    EXPECT_GT(complete, 100);

    // Songs at the edges of what the format holds, whole.
    SongBuilder extreme;
    extreme.wait(65535).loop(0xffffffff, 0x7fffffff);
    for (uint32_t i = 0; i < 5000; ++i) extreme.track(3).note(i, 40, 1);
    EXPECT_EQ(unlikelySongReason(textOf(extreme.bytes())), "");
}

TEST(SongSense, OtherFilesDoNot) {
    const std::string source = TICKPLAY_SOURCE_DIR;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"README.md", readText(source + "/README.md")},
        {"the manual page", readText(source + "/doc/tickplay.1")},
        {"x.mod", madeUpModule()},
        {"random bytes", randomBytes(4096)},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.bytes.size(), 200u) << c.name;
        std::string reason = unlikelySongReason(c.bytes);
        EXPECT_NE(reason, "") << c.name;
        EXPECT_NE(reason.find("notes for "), std::string::npos) << c.name << ": " << reason;
    }
}

// Each threshold on its own, just inside and just past it, in a file cut short of its notes
// (which alone does not count).
TEST(SongSense, EachThresholdCountsOnlyInAFileCutShort) {
    struct Case {
        const char* what;
        uint16_t wait;
        uint32_t loopStart, loopEnd;
        uint16_t notes;   // the first track's note count in the header
        bool cut;         // the file ends right after the header
        const char* reason;  // a part of the reason; null: none
    };
    const Case cases[] = {
        {"cut short alone", 100, 0, 64, 4000, true, nullptr},
        {"long tick, whole", 10001, 0, 64, 0, false, nullptr},
        {"long tick", 10001, 0, 64, 100, true, "a tick of 10001 ms"},
        {"tick at the limit", 10000, 0, 64, 100, true, nullptr},
        {"far loop start", 100, 16777217, 16777300, 100, true, "loop start at tick 16777217"},
        {"loop end at the limit", 100, 0, 16777216, 100, true, nullptr},
        {"far negative loop end", 100, 0, 0xfeffffff, 100, true, "loop end at tick -16777217"},
        {"many notes", 100, 0, 64, 4097, true, "a track of 4097 notes"},
        {"notes at the limit", 100, 0, 64, 4096, true, nullptr},
    };
    for (const Case& c : cases) {
        SongBuilder song;
        song.wait(c.wait).loop(c.loopStart, c.loopEnd);
        song.track(0).noteCount(c.notes);
        std::vector<uint8_t> bytes = song.bytes();
        if (!c.cut) bytes.resize(bytes.size() + 8 * size_t{c.notes}, 1);
        bytes.resize(std::max<size_t>(bytes.size(), 114));
        std::string reason = unlikelySongReason(textOf(bytes));
        if (!c.reason)
            EXPECT_EQ(reason, "") << c.what;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

}  // namespace
