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
    // Every input of the binary songs' corpus, whole or cut short inside its notes, and
    // every song of the text form.
    int files = 0;
    for (const char* folder : {"/songs", "/fuzz/corpus/song", "/fuzz/corpus/text"})
        for (const auto& entry : std::filesystem::directory_iterator(source + folder)) {
            std::string bytes = readText(entry.path().string());
            if (std::string(folder) == "/fuzz/corpus/text" && !looksLikeSongText(bytes))
                continue;  // the text fuzzer's inputs that are no text of a song
            ++files;
            EXPECT_EQ(unlikelySongReason(bytes), "") << entry.path();
        }
    EXPECT_GT(files, 300);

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

// Each threshold just inside and just past it, in a file cut short of its notes (which alone
// does not count): one or two signs are what grown songs have, three name the file.
TEST(SongSense, ThreeSignsCountOnlyInAFileCutShort) {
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
        {"one sign: a long tick", 10001, 0, 64, 100, true, nullptr},
        {"two signs: long tick, far loop end", 65535, 0, 0x80000000, 100, true, nullptr},
        {"three signs, whole", 10001, 16777217, 0xfeffffff, 4097, false, nullptr},
        {"three signs", 10001, 16777217, 0xfeffffff, 100, true,
         "a tick of 10001 ms, loop start at tick 16777217, loop end at tick -16777217"},
        {"three with many notes", 100, 16777217, 16777300, 4097, true, "a track of 4097 notes"},
        {"two at their limits", 10000, 16777217, 16777216, 4097, true, nullptr},
        {"every sign", 10001, 0x7fffffff, 0x80000000, 4097, true, "notes for "},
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
