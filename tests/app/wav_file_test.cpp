// WAV files that every reader takes: a header that sox reads without a word, the frames of
// the raw stream behind it, and RF64 once the data passes 4 GiB, so that a three-hour render
// keeps its length. FLAC and raw output of the same render keep it too.
#include <gtest/gtest.h>

#ifdef TICKPLAY_HAVE_SNDFILE
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool haveSox() { return access("/usr/bin/sox", X_OK) == 0; }

ProgramResult runShell(const std::string& command, const std::string& folder) {
    ProgramRun run;
    run.program = "/bin/sh";
    run.arguments = {"-c", command};
    run.workingDirectory = folder;
    return runProgram(run);
}

TEST(WavFile, SoxReadsTheHeaderWithoutAWarningAndTheFramesAreTheRawStream) {
    ASSERT_TRUE(haveSox()) << "sox is one of the test packages (scripts/common.sh)";
    TempDir dir;
    SongBuilder b;
    b.wait(30).loop(0, 6);
    b.track(0).instrument(5).note(0, 46, 6, 120, 6);
    b.track(1).instrument(40).note(2, 30, 3, 80, 1);
    b.writeTo(dir.file("a.song"));
    fs::copy(sourcePath("data"), dir.file("data"));

    ProgramResult raw = runTickplay({"-l", "1", "-o", "-", "a.song"}, dir.path);
    ProgramResult wav = runTickplay({"-l", "1", "--declick", "0", "-o", "a.wav", "a.song"}, dir.path);
    ASSERT_EQ(wav.exitStatus, 0) << wav.err;
    ASSERT_EQ(raw.out.size(), 6u * 1440 * 8);

    // sox converts it back to raw floats; anything on its standard error is a warning.
    ProgramResult sox = runShell("sox a.wav -t f32 -", dir.path);
    EXPECT_EQ(sox.exitStatus, 0);
    EXPECT_EQ(sox.err, "");
    // sox carries samples as integers inside and rounds them on the way: the same frames to
    // within a few float steps.
    ASSERT_EQ(sox.out.size(), raw.out.size());
    std::vector<float> soxFrames(raw.out.size() / 4), rawFrames(soxFrames.size());
    std::memcpy(soxFrames.data(), sox.out.data(), sox.out.size());
    std::memcpy(rawFrames.data(), raw.out.data(), raw.out.size());
    for (size_t i = 0; i < rawFrames.size(); ++i)
        ASSERT_NEAR(soxFrames[i], rawFrames[i], 1e-7) << "sample " << i;

    // The file ends in exactly the raw stream; the header before it carries nothing that
    // changes from run to run (libsndfile's PEAK chunk holds the time of writing).
    std::vector<uint8_t> file = readFileBytes(dir.file("a.wav"));
    ASSERT_GT(file.size(), raw.out.size());
    size_t headerSize = file.size() - raw.out.size();
    EXPECT_EQ(std::string(file.begin() + headerSize, file.end()), raw.out);
    std::string header(file.begin(), file.begin() + headerSize);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(header.find("PEAK"), std::string::npos);
    EXPECT_EQ(header.substr(headerSize - 8, 4), "data");

    SF_INFO info{};
    SNDFILE* in = sf_open(dir.file("a.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.frames, 6 * 1440);
    sf_close(in);
}

// A render past 4 GiB: 180 ticks of 65535 ms, 566 million frames (3 h 8 min), 4.53 GB of
// float data. The song is silent, so every data byte is 0: while the program writes, the
// test punches holes into what has been written (leaving the first MiB, the header), and the
// file takes no room although its length and header are those of the whole render.
constexpr int64_t LongTicks = 180;
constexpr int64_t LongFrames = LongTicks * 3145680;  // 65535 ms at 48000 frames a second
constexpr int64_t DataBytes = LongFrames * 8;
static_assert(DataBytes > (int64_t{1} << 32));

struct LongRender : ::testing::Test {
    std::string folder;
    void SetUp() override {
        // Memory rather than disk where there is a memory file system we may write in; else
        // the temporary folder.
        std::string problems;
        std::error_code noTemp;
        std::string temp = fs::temp_directory_path(noTemp).string();
        if (noTemp) temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        for (const std::string& base : {std::string("/dev/shm"), temp}) {
            std::string name = base + "/tickplay-long-XXXXXX";
            if (mkdtemp(name.data())) {
                folder = name;
                break;
            }
            problems += "\n  " + base + ": " + std::strerror(errno);
        }
        ASSERT_FALSE(folder.empty()) << "no folder for the long renders:" << problems;
        SongBuilder b;
        b.wait(65535).loop(0, 1000);
        b.writeTo(folder + "/silent.song");
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Runs the command (through the shell, in the folder) while punching holes into every
    // file in the folder that grows past the header's MiB.
    ProgramResult runPunching(const std::string& command) {
        std::atomic<bool> done{false};
        std::thread puncher([&] {
            std::map<std::string, off_t> punched;  // per file: holes up to here
            while (!done) {
                for (const auto& entry : fs::directory_iterator(folder)) {
                    if (!entry.is_regular_file()) continue;
                    off_t& from = punched.try_emplace(entry.path().string(), 1 << 20).first->second;
                    off_t to = static_cast<off_t>(entry.file_size()) - (1 << 20);
                    if (to <= from) continue;
                    int fd = open(entry.path().c_str(), O_WRONLY);
                    if (fd < 0) continue;
                    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
                        from = to;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        ProgramResult r = runShell(command, folder);
        done = true;
        puncher.join();
        return r;
    }
};

const std::string Tickplay = std::string(TICKPLAY_BINARY) + " -t " + std::to_string(LongTicks);

TEST_F(LongRender, WavPast4GiBIsRf64WithEveryFrame) {
    ProgramResult r = runPunching(Tickplay + " -o long.wav silent.song");
    ASSERT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 300));
    struct stat status;
    ASSERT_EQ(stat((folder + "/long.wav").c_str(), &status), 0);
    EXPECT_GT(status.st_size, DataBytes);

    SF_INFO info{};
    SNDFILE* in = sf_open((folder + "/long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.frames, LongFrames);
    // The last frames are there, and silent.
    float last[2 * 16] = {1};
    ASSERT_EQ(sf_seek(in, LongFrames - 16, SEEK_SET), LongFrames - 16);
    EXPECT_EQ(sf_readf_float(in, last, 16), 16);
    EXPECT_EQ(sf_readf_float(in, last, 16), 0);
    for (float v : last) EXPECT_EQ(v, 0.0f);
    sf_close(in);

    if (!haveSox()) FAIL() << "sox is one of the test packages (scripts/common.sh)";
    // Through a pipe: given the file, sox reads all of it looking for chunks after the data
    // (40 s); from a pipe it takes the length from the header as every reader must.
    ProgramResult sox = runShell("cat long.wav | sox --i -s -", folder);
    EXPECT_EQ(sox.exitStatus, 0);
    EXPECT_EQ(sox.err, "");
    EXPECT_EQ(sox.out, std::to_string(LongFrames) + "\n");
}

TEST_F(LongRender, FlacAndRawPast4GiBKeepEveryFrame) {
    ProgramResult flac = runShell(Tickplay + " -o long.flac silent.song", folder);
    ASSERT_EQ(flac.exitStatus, 0);
    SF_INFO info{};
    SNDFILE* in = sf_open((folder + "/long.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, LongFrames);
    sf_close(in);

    ProgramResult raw = runShell(Tickplay + " -o - silent.song | wc -c", folder);
    ASSERT_EQ(raw.exitStatus, 0);
    EXPECT_EQ(std::strtoll(raw.out.c_str(), nullptr, 10), DataBytes);
}

}  // namespace
#endif
