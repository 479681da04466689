// Several songs in one run: a folder render (each song a file, failures skipped, nothing
// half-written left) and --info --json of several songs, read back with a JSON parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef TICKPLAY_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct SongBatchTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        fs::create_directory(dir.file("in"));
        fs::copy_file(sourcePath("songs/tuning.txt"), dir.file("in/tuning.txt"));
        fs::copy_file(sourcePath("songs/demo.song"), dir.file("in/demo.song"));
        std::ofstream(dir.file("in/broken.txt")) << "wait 10\n";  // no loop line: refused
        std::ofstream(dir.file("in/notes.md")) << "# not a song\n";  // not taken from a folder
    }
    ProgramResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-d", sourcePath("data")});
        return runTickplay(arguments, dir.path);
    }
};

// Three songs, one broken: two files, the broken one reported, status 1, no temporary file;
// each file byte for byte the render of its song alone, with --jobs or without.
TEST_F(SongBatchTest, AFolderOfSongsRendersEachAndSkipsTheBrokenOne) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir.file("out"));
        ProgramResult r = run({"-t", "40", "--jobs", jobs, "-o", "out/", "in"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("in/broken.txt: no 'loop' line"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tickplay: 2 files in out, 15.0 s of sound, 1 failed\n"),
                  std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir.file("out")), (std::vector<std::string>{"demo.wav", "tuning.wav"}));
        for (const char* name : {"demo", "tuning"}) {
            std::string song = std::string("in/") + name + (name[0] == 'd' ? ".song" : ".txt");
            ASSERT_EQ(run({"-q", "--force", "-t", "40", "-o", "alone.wav", song}).exitStatus, 0);
            EXPECT_TRUE(fileBytes(dir.file(std::string("out/") + name + ".wav")) ==
                        fileBytes(dir.file("alone.wav"))) << name;
        }
    }
    // Songs named one by one, into raw files: each the stream of `-o -`.
    ProgramResult r = run({"-t", "8", "--format", "raw", "-o", "raw", "in/demo.song", "in/tuning.txt"});
    EXPECT_EQ(r.exitStatus, 2) << "raw is no folder yet: " << r.err;
    fs::create_directory(dir.file("raw"));
    r = run({"-t", "8", "--format", "raw", "-o", "raw", "in/demo.song", "in/tuning.txt"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(filesIn(dir.file("raw")), (std::vector<std::string>{"demo.raw", "tuning.raw"}));
    EXPECT_TRUE(fileBytes(dir.file("raw/demo.raw")) == run({"-t", "8", "-o", "-", "in/demo.song"}).out);
    // Again without --force: refused, song by song, and the files stay.
    r = run({"-t", "8", "--format", "raw", "-o", "raw/", "in/demo.song"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("raw/demo.raw exists: give --force to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir.file("raw")), (std::vector<std::string>{"demo.raw", "tuning.raw"}));
}

#ifdef TICKPLAY_HAVE_NLOHMANN_JSON
// The text --info prints, split into words, line by line.
std::vector<std::vector<std::string>> infoWords(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        lines.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    return lines;
}

TEST_F(SongBatchTest, InfoAsJsonHoldsWhatInfoPrints) {
    ProgramResult text = run({"--info", "in/demo.song"});
    ProgramResult json = run({"--info", "--json", "in/demo.song"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    nlohmann::json song = nlohmann::json::parse(json.out);
    auto lines = infoWords(text.out);
    EXPECT_EQ(song["path"], "in/demo.song");
    EXPECT_EQ(song["title"], "demo");
    EXPECT_EQ(song["tick_length_ms"], std::stoi(lines[0][2]));
    EXPECT_EQ(song["loop_start"], std::stoi(lines[1][2]));
    EXPECT_EQ(song["loop_end"], std::stoi(lines[2][2]));
    EXPECT_EQ(song["pass_ticks"], 256);
    EXPECT_EQ(song["pass_seconds"], 32.0);
    EXPECT_EQ(song["loop_ticks"], 192);
    EXPECT_EQ(song["loop_seconds"], 24.0);
    ASSERT_EQ(song["tracks"].size(), 16u);
    for (int t = 0; t < 16; ++t) {
        const auto& row = lines[static_cast<size_t>(4 + t)];
        const auto& track = song["tracks"][static_cast<size_t>(t)];
        EXPECT_EQ(track["track"], t);
        EXPECT_EQ(track["kind"], row[1]);
        EXPECT_EQ(track["instrument"], std::stoi(row[2]));
        EXPECT_EQ(track["fine_tune"], std::stoi(row[3]));
        EXPECT_EQ(track["note_mode"], row[4]);
        EXPECT_EQ(track["notes"], std::stoi(row[5]));
        EXPECT_EQ(track["events"], std::stoi(row[6]));
    }
    EXPECT_EQ(song["data_folder"].get<std::string>() + "\n",
              text.out.substr(text.out.rfind("data folder: ") + 13));

    // Several songs and a broken one: an array of the others, in order, and status 1; with
    // --loudness the figures as numbers, and null for a song without a loop.
    std::ofstream(dir.file("once.txt")) << "title \"Once, \\\"quoted\\\"\"\nwait 10\nloop 0 -1\n"
                                           "track 2 lead\n0 A4 4 100 6\n";
    ProgramResult several = run({"--info", "--json", "--loudness", "in/tuning.txt",
                                 "in/broken.txt", "once.txt"});
    EXPECT_EQ(several.exitStatus, 1);
    nlohmann::json songs = nlohmann::json::parse(several.out);
    ASSERT_EQ(songs.size(), 2u) << several.out;
    EXPECT_EQ(songs[0]["title"], "Tuning check");
    EXPECT_EQ(songs[0]["tracks"][0]["name"], "sine");
    EXPECT_EQ(songs[1]["title"], "Once, \"quoted\"");
    EXPECT_EQ(songs[1]["pass_ticks"], 4);
    EXPECT_TRUE(songs[1]["loop_ticks"].is_null());
    EXPECT_TRUE(songs[1]["loop_seconds"].is_null());
    ProgramResult measured = run({"--info", "--loudness", "in/tuning.txt"});
    double integrated = std::stod(measured.out.substr(measured.out.find("integrated loudness: ") + 21));
    EXPECT_TRUE(songs[0]["loudness"]["integrated_lufs"].is_number());
    EXPECT_NEAR(songs[0]["loudness"]["integrated_lufs"].get<double>(), integrated, 0.05);
    EXPECT_GT(songs[0]["loudness"]["true_peak"].get<double>(), 0);
}
#endif

}  // namespace
