// Which data folder the program reads, told by copies of the program in made-up install
// prefixes: the working directory's data first, then the prefix's share/tickplay/data, then
// (from the build folder) the source tree's; --data over all of them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

#ifndef _WIN32  // the paths in the messages are spelt the Linux way

namespace {

namespace fs = std::filesystem;

const char* const DataFiles[] = {"wavetable.dat", "fx96.pxt", "fx97.pxt", "fx9a.pxt",
                                 "fx98.pxt",      "fx99.pxt", "fx9b.pxt"};

// What start-up reports for each data file that is missing from `folder`, in start-up order.
std::string missingReport(const std::string& folder, int skip = 0) {
    std::string report;
    for (int i = skip; i < 7; ++i)
        report += folder + "/" + DataFiles[i] + ": No such file or directory\n";
    return report;
}

std::string lastLine(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

struct DataFolderTest : ::testing::Test {
    TempDir root;
    std::string song;

    void SetUp() override {
        SongBuilder b;
        b.wait(20).loop(0, 4);
        song = b.writeTo(root.file("a.song"));
        fs::create_directories(root.file("empty"));
        // A prefix with only the waveform bank installed, so that the effect files' messages
        // show the folder that was read.
        install("prefix");
        fs::create_directories(root.file("prefix/share/tickplay/data"));
        writeFileBytes(root.file("prefix/share/tickplay/data/wavetable.dat"),
                       std::vector<uint8_t>(25600, 3));
        install("bare");  // no data installed
        fs::create_directories(root.file("here/data"));
    }

    void install(const std::string& prefix) {
        fs::create_directories(root.file(prefix + "/bin"));
        fs::copy_file(TICKPLAY_BINARY, root.file(prefix + "/bin/tickplay"));
    }

    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd) {
        ProgramRun r;
        r.program = program;
        r.arguments = arguments;
        r.workingDirectory = cwd;
        return runProgram(r);
    }
};

TEST_F(DataFolderTest, EachPlaceInTurn) {
    std::string installed = fs::canonical(root.file("prefix/share/tickplay/data")).string();
    std::string bare = root.file("bare/share/tickplay/data");
    std::string source = fs::canonical(sourcePath("data")).string();
    struct Case {
        const char* what;
        std::string program, cwd;
        std::vector<std::string> options;
        std::string err;       // standard error
        std::string infoLine;  // the last line of --info
    } cases[] = {
        {"installed data", root.file("prefix/bin/tickplay"), root.file("empty"), {},
         missingReport(installed, 1), "data folder: " + installed + " (installed with the program)"},
        {"the working directory's data before the installed", root.file("prefix/bin/tickplay"),
         root.file("here"), {}, missingReport("data"), "data folder: data (in the current directory)"},
        {"--data before both", root.file("prefix/bin/tickplay"), root.file("here"),
         {"--data", "kit"}, missingReport("kit"), "data folder: kit (named by --data)"},
        {"no data anywhere", root.file("bare/bin/tickplay"), root.file("empty"), {},
         "tickplay: no data folder: neither data in the current directory nor " + bare +
             " exists\n" + missingReport("data"),
         "data folder: data (not found)"},
        {"--data when nothing else is there", root.file("bare/bin/tickplay"), root.file("empty"),
         {"-d", "kit"}, missingReport("kit"), "data folder: kit (named by --data)"},
        {"the build folder's program: the source tree's data", TICKPLAY_BINARY,
         root.file("empty"), {}, "",
         "data folder: " + source + " (the source tree's, for this build folder)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--info", song});
        ProgramResult r = run(c.program, arguments, c.cwd);
        EXPECT_EQ(r.exitStatus, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(lastLine(r.out), c.infoLine) << c.what;
        // --version names the same folder; --verbose says it before start-up's own lines.
        arguments = c.options;
        arguments.push_back("--version");
        EXPECT_EQ(lastLine(run(c.program, arguments, c.cwd).out), c.infoLine) << c.what;
        arguments = c.options;
        arguments.insert(arguments.end(), {"-v", "--ticks", "0", "--output", "-", song});
        ProgramResult verbose = run(c.program, arguments, c.cwd);
        std::string said = c.infoLine.find("(not found)") == std::string::npos
                               ? "tickplay: " + c.infoLine + "\n"
                               : "";
        EXPECT_EQ(verbose.err, said + c.err) << c.what;
    }
}

}  // namespace

#endif
