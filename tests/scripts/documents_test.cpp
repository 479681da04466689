// The documents a person reads: every relative link in the README, the manual and the
// contributor page points at a file (and heading) that exists, and every example in them and
// in the manual pages runs: a song text builds without a warning and renders, and each line
// of a block of command lines that starts `tickplay` or `tickplay-song` runs as written, in a
// folder holding the files the examples name (song.bin, mine.txt, tune.mid, the bundled
// songs: see ExampleFolder; an example that names a new file needs it there).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const char* const Documents[] = {"README.md", "doc/manual.md", "CONTRIBUTING.md"};

// ---- links ----

bool isFence(const std::string& line) {
    size_t at = line.find_first_not_of(' ');
    return at != std::string::npos && line.compare(at, 3, "```") == 0;
}

// The anchors of a page's headings, as the usual renderers make them: lower case, spaces
// to '-', every other mark but '-' and '_' dropped, "-1", "-2" after repeats.
std::set<std::string> anchorsOf(const std::string& path) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool code = false;
    for (const std::string& line : linesOf(readFile(path))) {
        if (isFence(line)) code = !code;
        if (code || line.empty() || line[0] != '#') continue;
        size_t text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        std::string anchor;
        for (char c : line.substr(text + 1)) {
            unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || u >= 0x80) anchor += static_cast<char>(std::tolower(u));
            else if (c == ' ') anchor += '-';
            else if (c == '-' || c == '_') anchor += c;
        }
        int repeat = seen[anchor]++;
        anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
    }
    return anchors;
}

// The targets of the page's links and pictures outside code: "[text](target)".
std::vector<std::string> linkTargets(const std::string& path) {
    std::vector<std::string> targets;
    bool code = false;
    for (const std::string& line : linesOf(readFile(path))) {
        if (isFence(line)) code = !code;
        if (code) continue;
        bool span = false;  // inside `code`
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '`') span = !span;
            if (span || line.compare(i, 2, "](") != 0) continue;
            size_t end = line.find(')', i + 2);
            if (end == std::string::npos) continue;
            targets.push_back(line.substr(i + 2, end - i - 2));
        }
    }
    return targets;
}

TEST(Documents, EveryRelativeLinkPointsAtAFileAndHeadingThatExist) {
    for (const char* document : Documents) {
        std::string path = sourcePath(document);
        ASSERT_TRUE(fs::exists(path)) << document;
        for (const std::string& target : linkTargets(path)) {
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
            std::string file = target.substr(0, target.find('#'));
            std::string anchor = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
            std::string linked = file.empty() ? path : (fs::path(path).parent_path() / file).string();
            EXPECT_TRUE(fs::exists(linked)) << document << ": the link to " << target
                                            << " names no file";
            if (!anchor.empty() && fs::exists(linked)) {
                EXPECT_EQ(anchorsOf(linked).count(anchor), 1u)
                    << document << ": the link to " << target << " names no heading there";
            }
        }
    }
}

// ---- examples ----

struct Block {
    int line;  // where it starts in its document
    std::vector<std::string> lines;
};

// The fenced blocks of a Markdown page, each line without the fence's indent.
std::vector<Block> markdownBlocks(const std::string& path) {
    std::vector<Block> blocks;
    std::vector<std::string> lines = linesOf(readFile(path));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isFence(lines[i])) continue;
        size_t indent = lines[i].find_first_not_of(' ');
        Block block{static_cast<int>(i + 1), {}};
        for (++i; i < lines.size() && !isFence(lines[i]); ++i)
            block.lines.push_back(lines[i].substr(std::min(indent, lines[i].find_first_not_of(' '))));
        blocks.push_back(block);
    }
    return blocks;
}

// The .nf/.fi blocks of a manual page, with its escapes undone.
std::vector<Block> manualPageBlocks(const std::string& path) {
    std::vector<Block> blocks;
    std::vector<std::string> lines = linesOf(readFile(path));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != ".nf") continue;
        Block block{static_cast<int>(i + 1), {}};
        for (++i; i < lines.size() && lines[i] != ".fi"; ++i) {
            std::string text;
            for (size_t k = 0; k < lines[i].size(); ++k) {
                if (lines[i][k] == '\\' && k + 1 < lines[i].size()) {
                    char next = lines[i][++k];
                    text += next == '~' ? ' ' : next == 'e' ? '\\' : next;
                } else {
                    text += lines[i][k];
                }
            }
            block.lines.push_back(text);
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::string firstWord(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    return word;
}

// A song text: its first word (after comments) is one of the text form's, as the player
// tells a text from a song file.
bool isSongText(const Block& block) {
    static const std::set<std::string> words = {"wait", "tempo", "loop", "ignored", "trailing",
                                                "track", "instrument", "fine-tune", "mode",
                                                "title", "artist", "comment"};
    for (const std::string& line : block.lines) {
        std::string word = firstWord(line);
        if (word.empty() || word[0] == '#') continue;
        return words.count(word) > 0;
    }
    return false;
}

// A block of command lines: every line that is not blank or a comment starts with a command
// (what else the documents show is a program's output or a file).
bool isCommandBlock(const Block& block) {
    static const std::set<std::string> commands = {"tickplay", "tickplay-song", "cmake", "ctest",
                                                   "sudo", "man", "nice", "chromium", "python3",
                                                   "apt-get", "lintian", "git"};
    bool any = false;
    for (const std::string& line : block.lines) {
        std::string word = firstWord(line);
        if (word.empty() || word[0] == '#') continue;
        if (!commands.count(word) && word.rfind("scripts/", 0) != 0 && word.rfind("build/", 0) != 0)
            return false;
        any = true;
    }
    return any;
}

// A line that shows a command's form with capitals standing for what to give (TEXT, SONG),
// not an example to run.
bool isSynopsis(const std::string& written) {
    std::string line = written.substr(0, written.find(" #"));  // not in its comment
    std::string word;
    for (size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : ' ';
        if (c >= 'A' && c <= 'Z') {
            word += c;
            continue;
        }
        bool ends = c == ' ' || c == '|' || c == '.' || c == '\t';
        if (word.size() >= 3 && ends && (i == word.size() || line[i - word.size() - 1] == ' ' ||
                                         line[i - word.size() - 1] == '|'))
            return true;
        word.clear();
    }
    return false;
}

// A play on the device with nothing that ends it: it plays on until it is stopped.
bool playsForEver(const std::string& line) {
    if (firstWord(line) != "tickplay") return false;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        if (word[0] == '#') break;
        for (const char* ending : {"-o", "--output", "--stems", "--info", "--help", "-h", "--version",
                                   "-V", "--list-devices", "--help-keys", "-t", "--ticks", "-l",
                                   "--loops"})
            if (word == ending) return false;
    }
    return true;
}

// A folder with what the examples name, and the programs on the PATH under their own names.
struct ExampleFolder {
    TempDir dir;
    std::vector<std::string> environment;

    ExampleFolder() {
        fs::create_directories(dir.file("bin"));
        fs::create_symlink(TICKPLAY_BINARY, dir.file("bin/tickplay"));
        fs::create_symlink(TICKPLAY_SONG_TOOL, dir.file("bin/tickplay-song"));
        // aplay stands in as a reader of everything it is given.
        std::ofstream(dir.file("bin/aplay")) << "#!/bin/sh\nexec cat >/dev/null\n";
        fs::permissions(dir.file("bin/aplay"), fs::perms::owner_all);
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("home"));
        fs::copy(sourcePath("songs"), dir.file("work/songs"), fs::copy_options::recursive);
        fs::copy(sourcePath("songs/demo.song"), dir.file("work/song.bin"));
        fs::copy(sourcePath("songs/demo.song"), dir.file("work/demo.song"));
        fs::copy(sourcePath("songs/demo.txt"), dir.file("work/mine.txt"));
        fs::copy(sourcePath("songs/demo.txt"), dir.file("work/songs/mine.txt"));
        fs::copy(sourcePath("songs/demo.txt"), dir.file("work/song.txt"));
        fs::copy(sourcePath("data"), dir.file("home/kit"), fs::copy_options::recursive);
        // The device: ALSA's null PCM as "default" and as every card -D can name.
        std::ofstream(dir.file("alsa.conf"))
            << "pcm.!default { type null }\n"
               "pcm.plughw { @args [ CARD ] @args.CARD { type string } type null }\n"
               "pcm.hw { @args [ CARD ] @args.CARD { type string } type null }\n";
        environment = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin", "HOME=" + dir.file("home"),
                       "ALSA_CONFIG_PATH=" + dir.file("alsa.conf")};
        // A MIDI file to import: the demo as the tool exports it.
        ProgramResult midi = run("tickplay-song export songs/demo.txt -o tune.mid", 60);
        EXPECT_EQ(midi.exitStatus, 0) << midi.err;
    }

    ProgramResult run(const std::string& line, int seconds) {
        ProgramRun run;
        run.program = "timeout";
        run.arguments = {std::to_string(seconds), "bash", "-o", "pipefail", "-c", line};
        run.workingDirectory = dir.file("work");
        run.environment = environment;
        return runProgram(run);
    }
};

// The installed data and songs, as the examples name them, are the source tree's here.
std::string withSourcePaths(std::string line) {
    const std::string installed = "/usr/share/tickplay/";
    for (size_t at; (at = line.find(installed)) != std::string::npos;)
        line.replace(at, installed.size(), sourcePath(""));
    return line;
}

void runExamples(const std::string& document, const std::vector<Block>& blocks) {
    int commands = 0;
    for (const Block& block : blocks) {
        SCOPED_TRACE(document + ":" + std::to_string(block.line));
        if (isSongText(block)) {
            ExampleFolder folder;
            std::ofstream text(folder.dir.file("work/example.txt"));
            for (const std::string& line : block.lines) text << line << "\n";
            text.close();
            ProgramResult check = folder.run("tickplay-song check --werror example.txt", 60);
            EXPECT_EQ(check.exitStatus, 0) << check.err;
            ProgramResult played = folder.run("tickplay -q -o example.wav example.txt", 60);
            EXPECT_EQ(played.exitStatus, 0) << played.err;
            ++commands;
            continue;
        }
        if (!isCommandBlock(block)) continue;
        ExampleFolder folder;  // the lines of a block build on each other
        for (const std::string& written : block.lines) {
            std::string word = firstWord(written);
            if ((word != "tickplay" && word != "tickplay-song") || isSynopsis(written)) continue;
            std::string line = withSourcePaths(written);
            ++commands;
            if (playsForEver(line)) {
                // Still playing after a second, and nothing but status lines said.
                ProgramResult r = folder.run(line, 1);
                EXPECT_EQ(r.exitStatus, 124) << line << "\n" << r.err.substr(0, 2000);
                EXPECT_EQ(r.err.find("tickplay:"), std::string::npos) << line << "\n" << r.err.substr(0, 2000);
                continue;
            }
            ProgramResult r = folder.run(line, 120);
            EXPECT_EQ(r.exitStatus, 0) << line << "\n" << r.err.substr(0, 2000);
        }
    }
    EXPECT_GT(commands, 0) << document << ": no example found";
}

struct ExamplesTest : ::testing::TestWithParam<const char*> {};

TEST_P(ExamplesTest, EverySongTextAndCommandLineRuns) {
    std::string document = GetParam();
    std::string path = sourcePath(document);
    runExamples(document, document.size() > 3 && document.substr(document.size() - 3) == ".md"
                              ? markdownBlocks(path)
                              : manualPageBlocks(path));
}

INSTANTIATE_TEST_SUITE_P(Documents, ExamplesTest,
                         ::testing::Values("README.md", "doc/manual.md", "doc/tickplay.1",
                                           "doc/tickplay-song.1"),
                         [](const auto& info) {
                             const std::string document = info.param;
                             return document == "README.md"          ? "Readme"
                                    : document == "doc/manual.md"    ? "Manual"
                                    : document == "doc/tickplay.1"   ? "TickplayPage"
                                                                     : "TickplaySongPage";
                         });

}  // namespace
