/*
 * Checks how the bytes of wavetable.dat become the 16-bit entries of the waveform bank. Each test
 * on the bank loads a temporary folder into the fixture's array and compares entries: bytes are
 * widened with their sign, a short file is filled up with -1, and a missing file gives zeros and a
 * line in the report. A last test checks how a data file's path is formed.
 */
#include "instruments/waveform_bank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instruments/data_files.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

struct WaveformBankTest : ::testing::Test {
    TempDir dir;
    int16_t WaveformBank[WaveformBankSize] = {};
    std::string report;

    void loadFrom(const std::vector<uint8_t>& bytes) {
        writeFileBytes(dir.file("wavetable.dat"), bytes);
        loadWaveformBank(dir.path, WaveformBank, report);
    }
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The i / 256 term makes blocks of 256 bytes differ. Without it, i * 7 repeats every 256
    // entries, and data read from the wrong block would go unnoticed.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

int16_t expectedEntry(uint8_t byte) { return static_cast<int8_t>(byte); }

TEST_F(WaveformBankTest, ByteValuesWidenWithTheirSign) {
    std::vector<uint8_t> bytes(WaveformBankSize, 0);
    bytes[0] = 0x80;
    bytes[1] = 0xFF;
    bytes[2] = 0x7F;
    bytes[3] = 0x01;
    loadFrom(bytes);
    EXPECT_EQ(WaveformBank[0], -128);
    EXPECT_EQ(WaveformBank[1], -1);
    EXPECT_EQ(WaveformBank[2], 127);
    EXPECT_EQ(WaveformBank[3], 1);
}

TEST_F(WaveformBankTest, FileSizesFillTheBankFromTheFileThenMinusOne) {
    // {file size, entries that come from the file}
    const size_t cases[][2] = {
        {WaveformBankSize, WaveformBankSize},
        {WaveformBankSize + 1000, WaveformBankSize},  // bytes past 25600 are never read
        {256, 256},
        {1, 1},
        {0, 0},
    };
    // The bank is not cleared between cases, so the -1 entries must be written by each load. An
    // empty file gives -1 throughout, not the zeros of a missing file.
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = pattern(c[0]);
        loadFrom(bytes);
        size_t mismatches = 0;
        for (size_t n = 0; n < WaveformBankSize; ++n) {
            // bytes[n] is read only below c[1], which is never more than the file's size.
            int16_t want = n < c[1] ? expectedEntry(bytes[n]) : int16_t{-1};
            if (WaveformBank[n] != want) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "file of " << c[0] << " bytes";
    }
}

TEST_F(WaveformBankTest, MissingFileIsReportedAndLeavesTheBankZero) {
    // Starts from 5 because the fixture's bank is already zero, and a load that wrote nothing
    // would otherwise pass.
    std::fill(std::begin(WaveformBank), std::end(WaveformBank), int16_t{5});
    testing::internal::CaptureStderr();
    loadWaveformBank(dir.path, WaveformBank, report);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // reported, not written
    EXPECT_EQ(report, dir.file("wavetable.dat") + ": No such file or directory\n");
    for (int16_t v : WaveformBank) ASSERT_EQ(v, 0);
}

TEST(DataFiles, DefaultFolderGivesThePlainRelativePaths) {
    EXPECT_EQ(dataFilePath("data", "wavetable.dat"), "data/wavetable.dat");
}

}  // namespace
