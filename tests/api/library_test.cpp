// The shared library as a file: its soname, the symbols it exports (the header's functions,
// the Debian symbols file's, and nothing else), and its ABI against the committed baseline.
#include "support/regex_under_asan.h"  // first: see there

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/run_program.h"

namespace {

using Names = std::set<std::string>;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Names matches(const std::string& text, const std::string& pattern) {
    Names found;
    std::regex re(pattern);
    for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i)
        found.insert((*i)[1].str());
    return found;
}

bool haveTool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (std::filesystem::exists(std::string(dir) + name)) return true;
    return false;
}

ProgramResult command(const std::string& program, const std::vector<std::string>& arguments) {
    ProgramRun run;
    run.program = program;
    run.arguments = arguments;
    return runProgram(run);
}

std::string listed(const Names& names) {
    std::string text;
    for (const std::string& n : names) text += " " + n;
    return text;
}

TEST(SharedLibrary, ExportsTheHeadersFunctionsAndNothingElse) {
    ProgramResult dynamic = command("nm", {"-D", "--defined-only", TICKPLAY_LIBRARY_FILE});
    ASSERT_EQ(dynamic.exitStatus, 0) << dynamic.err;
    // "0000000000027ac0 T tickplay_api_version": every defined symbol, whatever its kind.
    Names exported = matches(dynamic.out, R"([0-9a-f]+ [A-Za-z] (\S+))");
    Names declared = matches(readText(sourcePath("include/tickplay/tickplay.h")),
                             R"(TICKPLAY_API [^;]*?\b(tickplay_[a-z0-9_]+)\()");
    Names inSymbolsFile = matches(readText(sourcePath("packaging/library/symbols")),
                                  R"(\n (tickplay_[a-z0-9_]+)@Base )");
    EXPECT_FALSE(declared.empty());
    EXPECT_EQ(listed(exported), listed(declared));
    EXPECT_EQ(listed(inSymbolsFile), listed(declared));
    Names inManualPage = matches(readText(sourcePath("doc/libtickplay.3")), R"(\b(tickplay_[a-z0-9_]+) ?\()");
    for (const std::string& name : declared)
        EXPECT_TRUE(inManualPage.count(name)) << "libtickplay(3) does not name " << name;

    ProgramResult elf = command("readelf", {"-d", TICKPLAY_LIBRARY_FILE});
    ASSERT_EQ(elf.exitStatus, 0) << elf.err;
    EXPECT_NE(elf.out.find("Library soname: [libtickplay.so.0]"), std::string::npos) << elf.out;
}

// abidiff of this build against packaging/library/libtickplay.so.0.abi, the types limited to
// those of the public header. Any difference fails: a compatible addition is made on purpose,
// with a new baseline (the command is in the message) and a new symbols file entry.
TEST(SharedLibrary, AbiIsTheBaselines) {
    if (!haveTool("abidiff")) GTEST_SKIP() << "abigail-tools is not installed (scripts/common.sh)";
    std::string baseline = sourcePath("packaging/library/libtickplay.so.0.abi");
    ProgramResult diff = command("abidiff", {"--headers-dir2", sourcePath("include/tickplay"),
                                             "--drop-private-types", baseline, TICKPLAY_LIBRARY_FILE});
    EXPECT_EQ(diff.exitStatus, 0)
        << diff.out << diff.err << "\nabidiff's status " << diff.exitStatus
        << " (4: the ABI changed, 8: incompatibly). After a change made on purpose:\n  "
           "scripts/abi-baseline BUILD/libtickplay.so.0";
}

}  // namespace
