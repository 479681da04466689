// The manual pages against the programs: every option that --help shows has its own tagged
// paragraph in the page and every option the page documents is in --help, and the pages
// format without a warning.

#include "support/regex_under_asan.h"  // first: see there

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/options.h"
#include "support/run_program.h"

namespace {

using OptionSet = std::set<std::string>;

// Every word that looks like an option: "-x" or "--long-name", at the start of the text or
// after a space, a comma, a bracket or a parenthesis ("--" alone and "32-bit" are not).
OptionSet optionWords(const std::string& text) {
    static const std::regex word(R"((^|[\s,\[\(|])(--?[A-Za-z][A-Za-z0-9-]*))");
    OptionSet found;
    for (std::sregex_iterator i(text.begin(), text.end(), word), end; i != end; ++i)
        found.insert((*i)[2].str());
    return found;
}

// The text of a roff line without its macro name, font changes and quotes, "\-" as "-".
std::string plainRoff(std::string line) {
    line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+\s*)"), "");
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP]|\\f\(..|\\&|")"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    return line;
}

// The options of a manual page: those in the head line of each tagged paragraph (the line
// after ".TP"). Heads that are not options (exit statuses, files, keys) hold none.
OptionSet manualPageOptions(const std::string& page) {
    std::istringstream lines(page);
    std::string line, heads;
    bool head = false;
    while (std::getline(lines, line)) {
        if (head) heads += plainRoff(line) + "\n";
        head = line.rfind(".TP", 0) == 0;
    }
    return optionWords(heads);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string listed(const OptionSet& options) {
    std::string text;
    for (const std::string& o : options) text += " " + o;
    return text;
}

struct ManualPage {
    const char* page;     // under the source tree
    const char* program;  // the built program
};

const ManualPage Pages[] = {
    {"doc/tickplay.1", TICKPLAY_BINARY},
    {"doc/tickplay-song.1", TICKPLAY_SONG_TOOL},
};

TEST(ManualPage, ListsTheOptionsOfHelpAndNoOthers) {
    for (const ManualPage& m : Pages) {
        ProgramRun run;
        run.program = m.program;
        run.arguments = {"--help"};
        ProgramResult help = runProgram(run);
        ASSERT_EQ(help.exitStatus, 0) << m.program << ": " << help.err;
        OptionSet inHelp = optionWords(help.out);
        OptionSet inPage = manualPageOptions(readText(sourcePath(m.page)));
        ASSERT_FALSE(inHelp.empty()) << help.out;

        OptionSet onlyHelp, onlyPage;
        for (const std::string& o : inHelp)
            if (!inPage.count(o)) onlyHelp.insert(o);
        for (const std::string& o : inPage)
            if (!inHelp.count(o)) onlyPage.insert(o);
        EXPECT_TRUE(onlyHelp.empty()) << m.page << " has no tagged paragraph for" << listed(onlyHelp);
        EXPECT_TRUE(onlyPage.empty()) << m.page << " documents what --help does not show:"
                                      << listed(onlyPage);
    }
}

// tickplay's options are declared in one table: its page documents each of them, by both names,
// and no other.
TEST(ManualPage, TickplaysPageHoldsTheOptionTable) {
    OptionSet inTable;
    for (const OptionRow& row : optionTable()) {
        inTable.insert(std::string("--") + row.longName);
        if (row.shortName) inTable.insert(std::string("-") + row.shortName);
    }
    EXPECT_EQ(listed(manualPageOptions(readText(sourcePath("doc/tickplay.1")))), listed(inTable));
}

// The check is only as good as its reading of the page: a page with a missing and an extra
// option must show both.
TEST(ManualPage, TheComparisonSeesAnOptionMissingFromEitherSide) {
    std::string page =
        ".TP\n\\fB\\-d\\fR, \\fB\\-\\-data\\fR \\fIDIR\\fR\ntext \\-\\-not\\-a\\-head\n"
        ".TP\n.B \\-\\-info\n.TP\n.B 0\nDone.\n";
    EXPECT_EQ(manualPageOptions(page), (OptionSet{"-d", "--data", "--info"}));
    EXPECT_EQ(optionWords("  -o, --output FILE  *.wav (32-bit float), or - for raw (as --loops 1)\n"
                          "'--' ends them\n"),
              (OptionSet{"-o", "--output", "--loops"}));
}

// The pages format without a warning from groff (-ww: every warning) or from man-db, which
// also runs the pre-processors.
TEST(ManualPage, FormatsWithoutWarnings) {
    struct Formatter {
        const char* program;
        std::vector<std::string> arguments;  // the page path follows
    } formatters[] = {
        {"groff", {"-man", "-ww", "-z"}},
        {"man", {"--warnings", "-l"}},
    };
    for (const Formatter& f : formatters) {
        bool found = false;
        for (const char* dir : {"/usr/bin/", "/bin/"})
            found = found || std::filesystem::exists(std::string(dir) + f.program);
        if (!found) GTEST_SKIP() << f.program << " is not installed (groff-base, man-db)";
        for (const ManualPage& m : Pages) {
            ProgramRun run;
            run.program = f.program;
            run.arguments = f.arguments;
            run.arguments.push_back(sourcePath(m.page));
            run.environment = {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MAN_KEEP_STDERR=1"};
            ProgramResult r = runProgram(run);
            EXPECT_EQ(r.exitStatus, 0) << f.program << " " << m.page << ": " << r.err;
            EXPECT_EQ(r.err, "") << f.program << " " << m.page;
            if (std::string(f.program) == "man") {
                EXPECT_NE(r.out.find("NAME"), std::string::npos) << r.out;
            }
        }
    }
}

}  // namespace
