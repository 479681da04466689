// tickplay-song draw: the piano roll is well-formed XML (xmllint), a real headless Chromium
// renders it with the tracks' colours in it, and its width follows the song's length.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

ProgramResult songTool(const std::vector<std::string>& arguments) {
    ProgramRun run;
    run.program = TICKPLAY_SONG_TOOL;
    run.arguments = arguments;
    run.workingDirectory = TICKPLAY_SOURCE_DIR;
    return runProgram(run);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An attribute of the <svg> element, as a number (0 when it is not there).
double attribute(const std::string& svg, const std::string& name) {
    size_t element = svg.find("<svg ");
    size_t end = svg.find('>', element);
    size_t at = svg.find(" " + name + "=\"", element);
    EXPECT_TRUE(element != std::string::npos && at < end) << name;
    return at < end ? std::stod(svg.substr(at + name.size() + 3)) : 0;
}

ProgramResult wellFormed(const std::string& path) {
    ProgramRun run;
    run.program = "/usr/bin/xmllint";
    run.arguments = {"--noout", path};
    return runProgram(run);
}

TEST(SongDraw, TheDemoIsWellFormedAndRendersInABrowser) {
    TempDir dir;
    std::string svgPath = dir.file("roll.svg");
    ProgramResult drawn = songTool({"draw", "songs/demo.txt", "-o", svgPath});
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    ProgramResult xml = wellFormed(svgPath);
    EXPECT_EQ(xml.exitStatus, 0) << xml.err;
    EXPECT_EQ(xml.err, "");

    std::string svg = readText(svgPath);
    const int width = static_cast<int>(attribute(svg, "width"));
    const int height = static_cast<int>(attribute(svg, "height"));
    EXPECT_EQ(width, 190 + 1600 + 24) << "256 ticks at 6.25 px";
    for (const char* label : {"0  bass: dull saw", "13  cowbell (slot 8)", "loop start 64", "loop end 256",
                              "120 beats a minute, 4 ticks a beat"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;

    // A screenshot the size of the picture, then its pixels: mostly white paper, and the
    // bass lane's blue in its notes.
    std::string pngPath = dir.file("roll.png");
    ProgramRun browser;
    browser.program = "/usr/bin/chromium";
    browser.arguments = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                         "--user-data-dir=" + dir.file("profile"),
                         "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                         "--screenshot=" + pngPath, "file://" + svgPath};
    ProgramResult shot = runProgram(browser);
    ASSERT_EQ(shot.exitStatus, 0) << shot.err;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, pngPath.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(static_cast<int>(image.width), width);
    EXPECT_EQ(static_cast<int>(image.height), height);
    size_t white = 0, bassBlue = 0, total = pixels.size() / 3;
    for (size_t i = 0; i < total; ++i) {
        int r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
        if (r > 250 && g > 250 && b > 250) ++white;
        if (b > r + 40 && b > g + 10 && r < 200) ++bassBlue;  // #1f77b4 at any opacity over paper
    }
    EXPECT_GT(white, total / 4) << "paper";
    EXPECT_LT(white, total * 9 / 10) << "drawn on";
    EXPECT_GT(bassBlue, 2000u) << "the bass notes";
}

// A ten-minute song (4800 ticks of 125 ms, a note on every tick of two tracks) is a pixel a
// tick wide; the drawing stays one well-formed file.
TEST(SongDraw, ALongSongGrowsAPixelATick) {
    TempDir dir;
    std::string text = "tempo 120\nloop 0 4800\ntrack 0\ninstrument 3\n0 A3 1 100 6\n";
    for (int i = 1; i < 4800; ++i) text += "+1 " + std::string(i % 2 ? "C4" : "E4") + " 1\n";
    text += "track 8\ninstrument kick\n";
    for (int i = 0; i < 4800; i += 4) text += std::to_string(i) + " natural 0 12 6\n";
    std::ofstream(dir.file("long.txt"), std::ios::binary) << text;
    ProgramResult drawn = songTool({"draw", dir.file("long.txt"), "-o", dir.file("long.svg")});
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
    std::string svg = readText(dir.file("long.svg"));
    EXPECT_EQ(attribute(svg, "width"), 190 + 4800 + 24);
    EXPECT_EQ(wellFormed(dir.file("long.svg")).exitStatus, 0);
}

// Track names come from the text's comments: markup and bytes of another encoding in them
// still give a well-formed document.
TEST(SongDraw, TrackNamesOfAnyBytesStayWellFormed) {
    TempDir dir;
    std::ofstream(dir.file("names.txt"), std::ios::binary)
        << "wait 100\nloop 0 8\ntrack 0  # <lead> & \"caf\xe9\" \x01 \xc3\xa9t\xc3\xa9\n0 A4 2 100 6\n";
    ProgramResult drawn = songTool({"draw", dir.file("names.txt"), "-o", dir.file("names.svg")});
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
    ProgramResult xml = wellFormed(dir.file("names.svg"));
    EXPECT_EQ(xml.exitStatus, 0) << xml.err;
    EXPECT_NE(readText(dir.file("names.svg")).find("0  &lt;lead&gt; &amp; &quot;caf?&quot;  \xc3\xa9t\xc3\xa9"),
              std::string::npos);
}

TEST(SongDraw, ABadTextOrAFileThatCannotBeWrittenDrawsNothing) {
    TempDir dir;
    std::ofstream(dir.file("bad.txt"), std::ios::binary) << "wait 10\nloop 0 0\ntrack 99\n";
    ProgramResult bad = songTool({"draw", dir.file("bad.txt"), "-o", dir.file("x.svg")});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.err, dir.file("bad.txt") + ":3: track 99 is out of range (0 to 15)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.svg")));
    ProgramResult unwritable = songTool({"draw", "songs/tuning.song", "-o", dir.file("no/x.svg")});
    EXPECT_EQ(unwritable.exitStatus, 1);
    EXPECT_EQ(unwritable.err, dir.file("no/x.svg") + ": No such file or directory\n");
}

}  // namespace
