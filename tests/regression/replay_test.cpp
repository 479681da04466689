// Replays every saved fuzz input through the harness of its target: every input that once
// crashed or hung a target (tests/regression/TARGET/), one test case per file named after it,
// and the corpora (fuzz/corpus/TARGET/), which long runs grow by hundreds of inputs, one test
// case per target. A case fails by crashing, by a harness check or by a sanitizer report in a
// sanitizer build.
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

const char* const Targets[] = {"song", "effect", "wavetable", "renderer", "text", "cmdline", "midi",
#ifdef TICKPLAY_HAVE_API_HARNESS
                               "api"
#endif
};

struct SavedInput {
    std::string target;  // song, effect, wavetable, renderer, text, cmdline, midi or api
    std::string path;    // a file, or a whole corpus folder
    std::string name;    // the test case's name: folder and file, letters and digits only
};

std::vector<SavedInput> savedInputs() {
    std::vector<SavedInput> inputs;
    for (const char* target : Targets) {
        std::filesystem::path corpus = sourcePath(std::string("fuzz/corpus/") + target);
        if (std::filesystem::is_directory(corpus))
            inputs.push_back({target, corpus.string(), std::string("corpus_") + target});
        std::filesystem::path dir = sourcePath(std::string("tests/regression/") + target);
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::string name = "regression_" + std::string(target) + "_" +
                               entry.path().filename().string();
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            inputs.push_back({target, entry.path().string(), name});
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
    int (*harness)(const uint8_t*, size_t) = input.target == "song"        ? fuzzSongFile
                                             : input.target == "effect"    ? fuzzEffectDescription
                                             : input.target == "wavetable" ? fuzzWaveformBank
                                             : input.target == "renderer"  ? fuzzRenderer
                                             : input.target == "text"      ? fuzzSongText
                                             : input.target == "midi"      ? fuzzMidiImport
#ifdef TICKPLAY_HAVE_API_HARNESS
                                             : input.target == "api"       ? fuzzApiCalls
#endif
                                                                           : fuzzCommandLine;
    std::vector<std::string> files;
    if (std::filesystem::is_directory(input.path)) {
        for (const auto& entry : std::filesystem::directory_iterator(input.path))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        EXPECT_FALSE(files.empty()) << input.path;
    } else {
        files.push_back(input.path);
    }
    for (const std::string& file : files) {
        std::vector<uint8_t> bytes = readFileBytes(file);
        int result = harness(bytes.data(), bytes.size());
        // An input that once failed must still run the whole way, not be skipped (-1); a
        // corpus also keeps inputs that reach the harness's own checks for what it skips.
        if (files.size() == 1 && input.path == file) EXPECT_EQ(result, 0) << file;
        else EXPECT_TRUE(result == 0 || result == -1) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(SavedInputs, ReplayTest, testing::ValuesIn(savedInputs()),
                         [](const testing::TestParamInfo<SavedInput>& info) {
                             return info.param.name;
                         });

}  // namespace
