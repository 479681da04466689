// Replays every saved fuzz input through the harness of its target: the seed corpora
// (fuzz/corpus/TARGET/) and every input that once crashed or hung a target
// (tests/regression/TARGET/). One test case per file, named after it; a case fails by
// crashing, by a harness check or by a sanitizer report in a sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "support/run_program.h"
#include "support/song_builder.h"

namespace {

struct SavedInput {
    std::string target;  // song, effect, wavetable or renderer
    std::string path;
    std::string name;    // the test case's name: folder and file, letters and digits only
};

std::vector<SavedInput> savedInputs() {
    std::vector<SavedInput> inputs;
    for (const char* folder : {"fuzz/corpus", "tests/regression"}) {
        for (const char* target : {"song", "effect", "wavetable", "renderer"}) {
            std::filesystem::path dir = sourcePath(std::string(folder) + "/" + target);
            if (!std::filesystem::is_directory(dir)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                std::string name = std::string(folder[0] == 'f' ? "seed_" : "regression_") +
                                   target + "_" + entry.path().filename().string();
                for (char& c : name)
                    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                inputs.push_back({target, entry.path().string(), name});
            }
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const SavedInput& a, const SavedInput& b) { return a.name < b.name; });
    return inputs;
}

// Test names carry the file; the listing shows its path rather than the record's bytes.
void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path; }

class ReplayTest : public testing::TestWithParam<SavedInput> {};

TEST_P(ReplayTest, RunsThroughItsHarness) {
    const SavedInput& input = GetParam();
    std::vector<uint8_t> bytes = readFileBytes(input.path);
    int (*harness)(const uint8_t*, size_t) = input.target == "song"        ? fuzzSongFile
                                             : input.target == "effect"    ? fuzzEffectDescription
                                             : input.target == "wavetable" ? fuzzWaveformBank
                                                                           : fuzzRenderer;
    // Not skipped (-1): a saved input must still run the whole way.
    EXPECT_EQ(harness(bytes.data(), bytes.size()), 0) << input.path;
}

INSTANTIATE_TEST_SUITE_P(SavedInputs, ReplayTest, testing::ValuesIn(savedInputs()),
                         [](const testing::TestParamInfo<SavedInput>& info) {
                             return info.param.name;
                         });

}  // namespace
