// The bash completion of both programs, in a real bash with the bash-completion library: what
// a person gets on pressing Tab after a partial command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char BashCompletion[] = "/usr/share/bash-completion/bash_completion";

// The completions bash offers for `line` (the word being completed is the last one; a line
// ending in a space completes an empty word), one a line, sorted.
std::string complete(const std::string& line, const std::string& cwd) {
    std::string program = line.substr(0, line.find(' '));
    std::string function = program == "tickplay" ? "_tickplay" : "_tickplay_song";
    std::string script =
        std::string("source ") + BashCompletion + "\n" +
        "source " + sourcePath("packaging/bash-completion/" + program) + "\n" +
        "COMP_LINE='" + line + "'; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<<\"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
        function + " " + program + " \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    std::string bin = fs::path(TICKPLAY_BINARY).parent_path().string();
    ProgramRun run;
    run.program = "bash";
    run.arguments = {"-c", script};
    run.workingDirectory = cwd;
    run.environment = {"PATH=" + bin + ":" + bin + "/tools:/usr/bin:/bin"};
    ProgramResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << line << ": " << r.err;
    return r.out == "\n" ? "" : r.out;
}

TEST(BashCompletion, OptionsCommandsAndTheirArguments) {
    if (!fs::exists(BashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    TempDir dir;
    fs::create_directories(dir.file("kit"));
    fs::create_directories(dir.file("kits"));
    std::ofstream(dir.file("kick.song")) << "";
    struct Case {
        const char* line;
        const char* offered;
    } cases[] = {
        {"tickplay --da", "--data\n"},
        {"tickplay --ver", "--verbose\n--version\n"},
        {"tickplay --data k", "kit\nkits\n"},   // DIR: folders only
        {"tickplay -d k", "kit\nkits\n"},
        {"tickplay --ticks ", ""},               // N: nothing to offer
        {"tickplay --info k", "kick.song\nkit\nkits\n"},  // the song
        {"tickplay-song bu", "build\n"},
        {"tickplay-song t", "text\n"},
        {"tickplay-song check --we", "--werror\n"},
        {"tickplay-song --he", "--help\n"},
        {"tickplay-song build kick.song -o ki", "kick.song\nkit\nkits\n"},  // FILE
        {"tickplay-song check -d k", "kit\nkits\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(complete(c.line, dir.path), c.offered) << c.line;
}

}  // namespace
