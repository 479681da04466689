// The programs as people install them: `cmake --install` of this build into a prefix that is
// then moved, and the Debian package made by CPack, unpacked into a scratch root. Both must
// hold exactly the listed files and play the bundled song with the bytes of the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every file an installation holds, under its prefix, in sorted order.
const std::string LibDir = TICKPLAY_LIBDIR;  // lib/x86_64-linux-gnu
// LibDir is defined above this list because objects at namespace scope in one file are initialized
// in the order of their definitions. filesUnder returns its names sorted by std::string's
// comparison, so a new entry must go in at its sorted place: an equal set in another order fails
// the comparison.
const std::vector<std::string> InstalledFiles = {
    "bin/tickplay",
    "bin/tickplay-song",
    "include/tickplay/tickplay.h",
    "lib/python3/dist-packages/tickplay/__init__.py",
    LibDir + "/cmake/tickplay/tickplayConfig.cmake",
    LibDir + "/cmake/tickplay/tickplayConfigVersion.cmake",
    LibDir + "/gstreamer-1.0/libgsttickplay.so",
    LibDir + "/libtickplay.so",
    LibDir + "/libtickplay.so.0",
    LibDir + "/libtickplay.so.0.1.0",
    LibDir + "/pkgconfig/tickplay.pc",
    "share/applications/tickplay.desktop",
    "share/bash-completion/completions/tickplay",
    "share/bash-completion/completions/tickplay-song",
    "share/doc/tickplay/README.md",
    "share/doc/tickplay/copyright",
    "share/doc/tickplay/doc/demo-roll.png",
    "share/doc/tickplay/doc/manual.md",
    "share/man/man1/tickplay-song.1.gz",
    "share/man/man1/tickplay.1.gz",
    "share/man/man3/libtickplay.3.gz",
    "share/mime/packages/tickplay.xml",
    "share/tickplay/data/fx96.pxt",
    "share/tickplay/data/fx97.pxt",
    "share/tickplay/data/fx98.pxt",
    "share/tickplay/data/fx99.pxt",
    "share/tickplay/data/fx9a.pxt",
    "share/tickplay/data/fx9b.pxt",
    "share/tickplay/data/wavetable.dat",
    "share/tickplay/songs/demo.song",
    "share/tickplay/songs/demo.txt",
    "share/tickplay/songs/tuning.song",
    "share/tickplay/songs/tuning.txt",
};

// Lists what is not a folder, as paths relative to root with forward slashes. Symbolic links to
// libraries count as entries of their own, which is why the list names libtickplay.so and
// libtickplay.so.0 beside the real library. A root that does not exist makes the iterator throw,
// which GoogleTest reports as a failure.
std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(e.path().lexically_relative(root).generic_string());
    // The iterator gives entries in no specified order, so without the sort the comparison with
    // InstalledFiles would depend on the file system.
    std::sort(files.begin(), files.end());
    return files;
}

// Runs a program with arguments and a working folder only. A run that needs environment variables,
// as the built examples and lintian do, fills in a ProgramRun itself.
ProgramResult command(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd = "") {
    ProgramRun run;
    run.program = program;
    run.arguments = arguments;
    run.workingDirectory = cwd;
    return runProgram(run);
}

// Looks in two fixed folders and not along PATH, so a tool that lies only in /usr/local/bin counts
// as absent and the tests that need it are skipped.
bool installed(const char* program) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + program)) return true;
    return false;
}

// The 20 ticks of the demo song everything is compared with, played in the source tree.
const char* const Play[] = {"-o", "-", "-t", "20"};

// With "-o -" the samples arrive in the result's out, while messages stay apart in err, so the two
// can be compared separately. A relative song path is meant from cwd.
ProgramResult playDemo(const std::string& program, const std::string& song,
                       const std::string& cwd) {
    return command(program, {Play[0], Play[1], Play[2], Play[3], song}, cwd);
}

// Each test gets a scratch folder of its own and a fresh reference: the output of the build tree's
// program, against which the installed and unpacked programs are held.
struct InstalledTest : ::testing::Test {
    TempDir dir;
    ProgramResult reference;

    void SetUp() override {
        reference = playDemo(TICKPLAY_BINARY, "songs/demo.song", sourcePath(""));
        ASSERT_EQ(reference.exitStatus, 0) << reference.err;
        // 125 ms at 48000 frames a second is 6000 frames, so 20 ticks make 960000 bytes. Without
        // this check, two programs that both wrote nothing would compare as equal.
        ASSERT_EQ(reference.out.size(), 20u * 6000 * 8);  // 125 ms ticks, 8 bytes a frame
        // An empty working folder: a program run from here cannot pick up the source tree's data
        // or songs through a relative path.
        fs::create_directories(dir.file("elsewhere"));
    }
};

// Installs, checks the file list, moves the tree and only then plays. The second half puts a data
// folder in the working directory and expects the moved program and the build tree's program to
// act alike on it.
TEST_F(InstalledTest, AMovedInstallationPlaysLikeTheBuildTreeFromAnyFolder) {
    ProgramResult install =
        command(CMAKE_COMMAND, {"--install", TICKPLAY_BUILD_DIR, "--prefix", dir.file("first")});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    // Compares whole lists, so a file too many fails just as a missing one does. A newly installed
    // file has to be added to InstalledFiles.
    EXPECT_EQ(filesUnder(dir.file("first")), InstalledFiles);
    // After the rename nothing is left at the install prefix, so a program that had kept that path
    // would no longer find its data.
    fs::rename(dir.file("first"), dir.file("moved"));

    std::string program = dir.file("moved/bin/tickplay");
    std::string song = dir.file("moved/share/tickplay/songs/demo.song");
    ProgramResult moved = playDemo(program, song, dir.file("elsewhere"));
    EXPECT_EQ(moved.exitStatus, 0) << moved.err;
    // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a mismatch prints the short message
    // and not nearly a megabyte of binary samples.
    EXPECT_TRUE(moved.out == reference.out) << "the moved installation plays other bytes";
    EXPECT_EQ(moved.err, reference.err);

    // A data folder in the working directory is read instead (here an empty one), exactly as
    // the build tree's program reads it.
    fs::create_directories(dir.file("here/data"));
    // Both programs get the same absolute song path and the same working folder, so the program
    // itself is the only thing that differs between the two runs.
    ProgramResult here = playDemo(program, song, dir.file("here"));
    ProgramResult buildHere = playDemo(TICKPLAY_BINARY, song, dir.file("here"));
    // rfind with position 0 tests whether the text starts with the given string: the warning about
    // the wavetable has to come first, and other lines may follow it.
    EXPECT_EQ(here.err.rfind("data/wavetable.dat: No such file or directory\n", 0), 0u) << here.err;
    EXPECT_EQ(here.err, buildHere.err);
    EXPECT_TRUE(here.out == buildHere.out);
    // Proves that the empty folder took effect. If the program had gone on to the installed data
    // after the warning, its bytes would equal the reference.
    EXPECT_FALSE(here.out == reference.out);

    ProgramResult text = command(dir.file("moved/bin/tickplay-song"), {"text", song});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.out.rfind("wait 125", 0), 0u) << text.out.substr(0, 200);
    // check finds the installed data too, as the player does (else it says it has none).
    ProgramResult check = command(dir.file("moved/bin/tickplay-song"),
                                  {"check", dir.file("moved/share/tickplay/songs/demo.txt")},
                                  dir.file("elsewhere"));
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_EQ(check.err.find("names the data folder"), std::string::npos) << check.err;
}

// The targets of the relative links of a Markdown file, each without its #anchor.
std::vector<std::string> relativeLinks(const std::string& path) {
    // Reads the file whole and looks for each "](", taking the target up to the first closing
    // bracket, #, space or line end. "[keys](doc/manual.md#keys)" gives doc/manual.md. A file that
    // cannot be opened reads as empty text and gives no links.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> links;
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
        size_t end = text.find_first_of(")# \n", at + 2);
        std::string target = text.substr(at + 2, end - at - 2);
        // A link to an anchor in the same document, such as "(#keys)", leaves an empty target and
        // is dropped; "://" marks a link to the web, which has no file to look for.
        if (!target.empty() && target.find("://") == std::string::npos) links.push_back(target);
    }
    return links;
}

// The README and the manual as installed: each link between them (and to the manual's
// picture) finds its file. CONTRIBUTING.md is the source tree's, for building it: not
// installed.
TEST_F(InstalledTest, TheInstalledReadmeAndManualFindWhatTheyLinkTo) {
    ProgramResult install = command(CMAKE_COMMAND, {"--install", TICKPLAY_BUILD_DIR, "--prefix", dir.file("p")});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    const std::string docs = dir.file("p/share/doc/tickplay/");
    size_t checked = 0;
    for (const char* document : {"README.md", "doc/manual.md"}) {
        // A relative link starts from the folder of the document that holds it: links in the
        // manual are looked up under doc/, those in the README one level higher.
        const fs::path folder = fs::path(docs + document).parent_path();
        for (const std::string& link : relativeLinks(docs + document)) {
            if (fs::path(link).filename() == "CONTRIBUTING.md") continue;
            EXPECT_TRUE(fs::exists(folder / link)) << document << " links " << link;
            ++checked;
        }
    }
    // If neither document were readable, or no link were recognized, the loop would pass without
    // checking anything; the counter turns that into a failure.
    EXPECT_GT(checked, 0u);
}

// The control field NAME of `dpkg-deb -I` output.
std::string controlField(const std::string& info, const std::string& name) {
    // The fields stand in the output after one leading space, so the offset is that space, the
    // name, the colon and another space: " Section: sound" has its value at 7 + 3 = 10. Matching
    // from the start of the line keeps "Depends" from finding "Pre-Depends". An absent field gives
    // an empty string.
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(" " + name + ": ", 0) == 0) return line.substr(name.size() + 3);
    return "";
}

// The example program of the README's "Using the library", as the README holds it.
std::string readmeExample() {
    // Returns a string, so it cannot use the ASSERT macros, which need a void function. It records
    // the failure with EXPECT and returns an empty string, which the caller then asserts against.
    std::ifstream in(sourcePath("README.md"));
    std::ostringstream text;
    text << in.rdbuf();
    std::string readme = text.str();
    size_t section = readme.find("\n## Using the library\n");
    EXPECT_NE(section, std::string::npos) << "README.md has no section \"Using the library\"";
    size_t start = readme.find("\n```c\n", section);
    EXPECT_NE(start, std::string::npos) << "no ```c block in \"Using the library\"";
    if (section == std::string::npos || start == std::string::npos) return "";
    // Skips the six characters of the opening fence, both line breaks included, to reach the first
    // line of code. The + 1 in the length below keeps the line break that ends the last line of
    // code.
    start += 6;
    return readme.substr(start, readme.find("\n```\n", start) + 1 - start);
}

// Compiles the README's example against the library under `prefix` (the installed tree's
// prefix, or the unpacked packages' usr) with cc $(pkg-config --cflags --libs tickplay), as C
// and as C++, and through the CMake package; runs each on the demo song from a folder of its
// own and holds its file to the program's bytes.
void buildAndRunTheExample(const TempDir& dir, const std::string& prefix) {
    // GTEST_SKIP and the ASSERT macros return from this function only, not from the test that
    // called it. Both callers therefore make this call their last step.
    if (!installed("cc") || !installed("pkg-config")) GTEST_SKIP() << "no cc or pkg-config";
    std::string source = readmeExample();
    ASSERT_NE(source, "");
    fs::create_directories(dir.file("example/cmake"));
    std::ofstream(dir.file("example/render.c")) << source;
    std::ofstream(dir.file("example/cmake/CMakeLists.txt"))
        << "cmake_minimum_required(VERSION 3.20)\nproject(render C)\n"
           "find_package(tickplay 0.1 REQUIRED)\n"
           "add_executable(render ../render.c)\n"
           "target_link_libraries(render PRIVATE tickplay::tickplay)\n";
    // This prefix goes before the compiler and again inside each $(...): the shell expands the
    // words of a command before a variable set in front of it takes effect, so pkg-config needs
    // its own copy. The single quotes mean that the prefix must not contain one.
    std::string env = "PKG_CONFIG_PATH='" + prefix + "/" + LibDir + "/pkgconfig' ";
    // With -Werror, a warning from the installed header or from the example, under C99 as well as
    // C++17, fails the test.
    const char* flags = "-Wall -Wextra -Werror -pedantic";
    // The steps are joined by &&, so the first one that fails ends the chain and gives the exit
    // status. CMake's ordinary output is thrown away and its errors are kept for the message
    // below.
    std::string compile =
        "cd '" + dir.file("example") + "' && " + env + "cc -std=c99 " + flags +
        " render.c -o render-c $(" + env + "pkg-config --cflags --libs tickplay) && " + env +
        "c++ -x c++ -std=c++17 " + flags + " render.c -o render-cxx $(" + env +
        "pkg-config --cflags --libs tickplay) && " + CMAKE_COMMAND + " -S cmake -B cmake/build "
        "-DCMAKE_PREFIX_PATH='" + prefix + "' >/dev/null && " + CMAKE_COMMAND +
        " --build cmake/build >/dev/null";
    ProgramResult built = command("sh", {"-c", compile});
    ASSERT_EQ(built.exitStatus, 0) << compile << "\n" << built.out << built.err;

    // The fixture's reference holds only 20 ticks, so the program plays the song again with one
    // loop and a fade of 2. The README's example must render with the same settings, or its bytes
    // will differ.
    ProgramResult reference = command(TICKPLAY_BINARY, {"-q", "--loops", "1", "--fade", "2", "-o",
                                                        "-", "songs/demo.song"}, sourcePath(""));
    ASSERT_EQ(reference.exitStatus, 0) << reference.err;
    fs::create_directories(dir.file("example/run"));
    for (const char* program : {"render-c", "render-cxx", "cmake/build/render"}) {
        ProgramRun run;
        // The program and the song are given by full paths because the run starts in another
        // folder; demo.raw is relative and so lands in example/run.
        run.program = dir.file("example/") + program;
        run.arguments = {sourcePath("songs/demo.song"), "demo.raw"};
        run.workingDirectory = dir.file("example/run");
        // Tells the dynamic loader where the shared library lies, as the scratch prefix is not
        // among the system's library folders.
        run.environment = {"LD_LIBRARY_PATH=" + prefix + "/" + LibDir};
        ProgramResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << program << ": " << r.err;
        EXPECT_EQ(r.err, "") << program;  // the installed data was found: no warning
        char line[100];
        // The example has to print exactly this line. A frame is 8 bytes and a second 48000
        // frames, so 960000 bytes would read as 120000 frames (2.5 s).
        std::snprintf(line, sizeof line, "demo.raw: %zu frames (%.1f s)\n",
                      reference.out.size() / 8, reference.out.size() / 8 / 48000.0);
        EXPECT_EQ(r.out, line) << program;
        std::ifstream in(dir.file("example/run/demo.raw"), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_TRUE(bytes.str() == reference.out) << program << " rendered other bytes";
    }
}

// Moves the tree before building, so the header, the pkg-config file and the CMake package must
// all work from a prefix other than the one they were installed to.
TEST_F(InstalledTest, TheReadmesLibraryExampleBuildsAndRunsAgainstAnInstalledPrefix) {
    ProgramResult install =
        command(CMAKE_COMMAND, {"--install", TICKPLAY_BUILD_DIR, "--prefix", dir.file("first")});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    fs::rename(dir.file("first"), dir.file("moved"));  // found from where it lies
    buildAndRunTheExample(dir, dir.file("moved"));
}

// The packages cpack makes, by name.
struct PackageTest : InstalledTest {
    std::map<std::string, std::string> debs;  // package name: its file

    void SetUp() override {
        // GoogleTest calls only the SetUp of the most derived fixture, so the reference and the
        // scratch folders have to be made by this explicit call.
        InstalledTest::SetUp();
        // A skip in SetUp keeps the test body from running, so on a system without these tools the
        // package tests show up as skipped and not as failed.
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
            if (!installed(tool))
                GTEST_SKIP() << tool << " is not installed: no package test (scripts/common.sh "
                                        "lists PACKAGE_PACKAGES)";
        // -B sends the packages to the scratch folder. Each test packs afresh, and no older
        // package from the build folder can get into debs.
        ProgramResult cpack = command(CPACK_COMMAND, {"-G", "DEB", "--config",
                                                      TICKPLAY_BUILD_DIR "/CPackConfig.cmake",
                                                      "-B", dir.file("package")});
        ASSERT_EQ(cpack.exitStatus, 0) << cpack.out << cpack.err;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.file("package")))
            if (e.path().extension() == ".deb") {
                std::string name = e.path().filename().string();
                // The part before the first underscore is the package name, as Debian allows no
                // underscore in one: a file starting with "tickplay-data_" is filed under
                // tickplay-data.
                debs[name.substr(0, name.find('_'))] = e.path().string();
            }
        // Must agree with the number of entries in the packages table further down; a package
        // added or dropped changes both.
        ASSERT_EQ(debs.size(), 6u) << cpack.out;
    }

    // Every package unpacked into one root, as apt would install them together.
    std::string unpackAll() {
        // dpkg -x only extracts the files: it runs no maintainer scripts and does not touch the
        // package database, so it needs no root rights. The shared root lets the program find the
        // data that comes in another package.
        for (const auto& [name, deb] : debs) {
            ProgramResult unpack = command("dpkg", {"-x", deb, dir.file("root")});
            EXPECT_EQ(unpack.exitStatus, 0) << name << ": " << unpack.err;
        }
        return dir.file("root");
    }
};

// What each package holds under /usr, from dpkg-deb -c: one line per entry, the path last
// ("./usr/bin/tickplay"); links as "PATH -> TARGET".
std::vector<std::string> packageFiles(const std::string& deb) {
    ProgramResult contents = command("dpkg-deb", {"-c", deb});
    EXPECT_EQ(contents.exitStatus, 0) << contents.err;
    std::vector<std::string> files;
    std::istringstream lines(contents.out);
    std::string line;
    while (std::getline(lines, line))
        if (line[0] != 'd') {
            // Cutting off the six characters of "./usr/" leaves the same form as InstalledFiles.
            // For a link the next line also drops the target: "lib/x.so -> x.so.0" becomes
            // lib/x.so. In the listing, lines that start with d are folders and are passed over.
            std::string path = line.substr(line.find("./usr/") + 6);
            files.push_back(path.substr(0, path.find(" -> ")));
        }
    std::sort(files.begin(), files.end());
    return files;
}

// Sorts the installed files into the packages by the predicates in the table, then holds each
// package's name, control fields, dependencies and contents to its row.
TEST_F(PackageTest, SplitTheInstalledFilesAndDependHonestly) {
    struct Expected {
        const char* package;
        const char* section;
        const char* architecture;
        // Each entry is searched for anywhere in the Depends field. The open bracket in "libc6 ("
        // demands that a version condition follows the name, without fixing which one.
        std::vector<std::string> dependsOn;  // the start of each entry
        std::function<bool(const std::string&)> holds;  // which installed files it holds
    };
    // The dot at the end matters: it takes libtickplay.so.0 and libtickplay.so.0.1.0 but leaves
    // the bare libtickplay.so, the link used when compiling, to the development package.
    auto isLibraryFile = [](const std::string& f) { return f.rfind(LibDir + "/libtickplay.so.", 0) == 0; };
    auto isDevFile = [&](const std::string& f) {
        return f.rfind("include/", 0) == 0 || f == LibDir + "/libtickplay.so" ||
               f.rfind(LibDir + "/pkgconfig/", 0) == 0 || f.rfind(LibDir + "/cmake/", 0) == 0 ||
               f.rfind("share/man/man3/", 0) == 0;
    };
    auto isData = [](const std::string& f) { return f.rfind("share/tickplay/data/", 0) == 0; };
    auto isPlugin = [](const std::string& f) { return f.rfind(LibDir + "/gstreamer-1.0/", 0) == 0; };
    auto isModule = [](const std::string& f) { return f.rfind("lib/python3/", 0) == 0; };
    const Expected packages[] = {
        {"tickplay", "sound", TICKPLAY_DEB_ARCHITECTURE,
         {"tickplay-data (= " TICKPLAY_VERSION ")", "libc6 (", "libstdc++6 (", "libasound2 (", "libsndfile1 ("},
         [&](const std::string& f) {
             // The program's package holds whatever no other package claims. A new installed file
             // is thus expected in tickplay until one of the other predicates matches it.
             return !isLibraryFile(f) && !isDevFile(f) && !isData(f) && !isPlugin(f) && !isModule(f);
         }},
        {"tickplay-data", "sound", "all", {}, isData},
        {"libtickplay0", "libs", TICKPLAY_DEB_ARCHITECTURE,
         {"tickplay-data (= " TICKPLAY_VERSION ")", "libc6 (", "libstdc++6 ("}, isLibraryFile},
        {"libtickplay-dev", "libdevel", TICKPLAY_DEB_ARCHITECTURE,
         {"libtickplay0 (= " TICKPLAY_VERSION ")"}, isDevFile},
        {"gstreamer1.0-tickplay", "sound", TICKPLAY_DEB_ARCHITECTURE,
         {"libtickplay0 (= " TICKPLAY_VERSION ")", "libc6 (", "libglib2.0-0 (", "libgstreamer1.0-0 ("},
         isPlugin},
        {"python3-tickplay", "python", "all",
         {"python3:any", "python3-numpy", "libtickplay0 (>= " TICKPLAY_VERSION ")"}, isModule},
    };
    for (const Expected& p : packages) {
        // Asks with count first, as operator[] would quietly add an empty path for a package that
        // was not made.
        ASSERT_TRUE(debs.count(p.package)) << p.package;
        const std::string& deb = debs[p.package];
        EXPECT_EQ(fs::path(deb).filename().string(),
                  std::string(p.package) + "_" TICKPLAY_VERSION "_" + p.architecture + ".deb");
        ProgramResult info = command("dpkg-deb", {"-I", deb});
        ASSERT_EQ(info.exitStatus, 0) << info.err;
        EXPECT_EQ(controlField(info.out, "Package"), p.package);
        EXPECT_EQ(controlField(info.out, "Version"), TICKPLAY_VERSION);
        EXPECT_EQ(controlField(info.out, "Section"), p.section);
        EXPECT_NE(controlField(info.out, "Description"), "");
        std::string depends = controlField(info.out, "Depends");
        for (const std::string& d : p.dependsOn)
            EXPECT_NE(depends.find(d), std::string::npos) << p.package << ": " << d << " in " << depends;

        std::vector<std::string> expected;
        for (const std::string& f : InstalledFiles)
            if (p.holds(f)) expected.push_back(f);
        // Debian's own: each package's changelog, and the copyright where no install puts one.
        expected.push_back(std::string("share/doc/") + p.package + "/changelog.gz");
        if (std::string(p.package) != "tickplay")
            expected.push_back(std::string("share/doc/") + p.package + "/copyright");
        if (std::string(p.package) == "libtickplay-dev")
            for (const char* doc : {"README.md", "doc/manual.md", "doc/demo-roll.png"})
                expected.push_back(std::string("share/doc/libtickplay-dev/") + doc);
        // The Debian files were appended at the end, while packageFiles returns a sorted list.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(packageFiles(deb), expected) << p.package;
    }
    // The library package's symbols file, shlibs and the ldconfig trigger (and no maintainer
    // scripts besides).
    ProgramResult control = command("dpkg-deb", {"-I", debs["libtickplay0"]});
    // The spaces around each name make it match a whole word in the listing of control files, so a
    // longer name that contains it does not count.
    for (const char* file : {" symbols ", " shlibs ", " triggers "})
        EXPECT_NE(control.out.find(file), std::string::npos) << file << control.out;
    for (const char* file : {" postinst ", " postrm "})
        EXPECT_EQ(control.out.find(file), std::string::npos) << file << control.out;
}

// Plays from the unpacked root without installing anything on the system, checks where the program
// says its data lies, and builds the README's example with root/usr as the prefix.
TEST_F(PackageTest, PlaysFromAScratchRootAndTheExampleBuildsAgainstIt) {
    std::string root = unpackAll();
    ProgramResult played = playDemo(root + "/usr/bin/tickplay",
                                    root + "/usr/share/tickplay/songs/demo.song",
                                    dir.file("elsewhere"));
    EXPECT_EQ(played.exitStatus, 0) << played.err;
    EXPECT_TRUE(played.out == reference.out) << "the unpacked package plays other bytes";
    EXPECT_EQ(played.err, reference.err);
    ProgramResult version = command(root + "/usr/bin/tickplay", {"--version"}, dir.file("elsewhere"));
    // The expected path is made canonical, so the comparison holds even when the scratch folder is
    // reached through a symbolic link.
    EXPECT_NE(version.out.find("data folder: " + fs::canonical(root).string() +
                               "/usr/share/tickplay/data (installed with the program)"),
              std::string::npos)
        << version.out;
    buildAndRunTheExample(dir, root + "/usr");
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
    if (!installed("lintian")) GTEST_SKIP() << "lintian is not installed: package not checked";
    // Its unpacked copies and its own files in the test's folder, not in the system's.
    fs::create_directories(dir.file("lintian/cache"));
    for (const auto& [name, deb] : debs) {
        ProgramRun run;
        run.program = "lintian";
        // With this option lintian's exit status is a failure for warnings too, not just for
        // errors.
        run.arguments = {"--fail-on", "error,warning", deb};
        run.environment = {"TMPDIR=" + dir.file("lintian"), "HOME=" + dir.file("lintian"),
                           "XDG_CACHE_HOME=" + dir.file("lintian/cache")};
        ProgramResult lintian = runProgram(run);
        EXPECT_EQ(lintian.exitStatus, 0) << name << "\n" << lintian.out << lintian.err;
        // A tag counts only at the start of a line. The first check finds it after a line break,
        // the second at the very start of the output, where no line break comes before it.
        for (const char* tag : {"E: ", "W: "}) {
            EXPECT_EQ(lintian.out.find(std::string("\n") + tag), std::string::npos) << lintian.out;
            EXPECT_NE(lintian.out.rfind(tag, 0), 0u) << lintian.out;
        }
    }
}

}  // namespace
