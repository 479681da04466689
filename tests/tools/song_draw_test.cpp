// tickplay-song draw: the piano roll is well-formed XML (xmllint) with key names and a hover
// text on every note, a real headless Chromium shows all of it in windows of any size, and
// its width follows the song's length.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "song/song_text.h"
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

// The view box of the <svg> element: its width and height.
std::pair<double, double> viewBox(const std::string& svg) {
    size_t element = svg.find("<svg ");
    size_t end = svg.find('>', element);
    size_t at = svg.find(" viewBox=\"0 0 ", element);
    EXPECT_TRUE(element != std::string::npos && at < end);
    EXPECT_EQ(svg.substr(element, end - element).find(" width="), std::string::npos) << "no fixed size";
    if (at >= end) return {0, 0};
    std::istringstream in(svg.substr(at + 14));
    double w = 0, h = 0;
    in >> w >> h;
    return {w, h};
}

// A number attribute of the element with this id.
double attributeOf(const std::string& svg, const std::string& id, const std::string& name) {
    size_t element = svg.find("id=\"" + id + "\"");
    size_t end = svg.find('>', element);
    size_t at = svg.find(" " + name + "=\"", element);
    EXPECT_TRUE(element != std::string::npos && at < end) << id << " " << name;
    return at < end ? std::stod(svg.substr(at + name.size() + 3)) : 0;
}

ProgramResult wellFormed(const std::string& path, bool html = false) {
    ProgramRun run;
    run.program = "/usr/bin/xmllint";
    run.arguments = {"--noout", path};
    if (html) run.arguments.insert(run.arguments.begin(), "--html");
    return runProgram(run);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Pixels in [x0, x1) x [y0, y1) that the test counts.
    size_t count(int x0, int x1, int y0, int y1, bool (*is)(int r, int g, int b)) const {
        size_t n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
                const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))];
                n += is(p[0], p[1], p[2]);
            }
        return n;
    }
};

// A real headless Chromium's screenshot of the file in a window of this size.
Picture screenshot(const TempDir& dir, const std::string& path, int width, int height) {
    std::string pngPath = dir.file("shot.png");
    ProgramRun browser;
    browser.program = "/usr/bin/chromium";
    browser.arguments = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                         "--user-data-dir=" + dir.file("profile"),
                         "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                         "--screenshot=" + pngPath, "file://" + path};
    browser.environment = {"TMPDIR=" + dir.path, "HOME=" + dir.path};
    ProgramResult shot = runProgram(browser);
    EXPECT_EQ(shot.exitStatus, 0) << shot.err;
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, pngPath.c_str())) {
        ADD_FAILURE() << image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) << image.message;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    std::filesystem::remove(pngPath);
    return picture;
}

bool loopOrange(int r, int g, int b) { return r > 200 && g > 110 && g < 200 && b < 130 && r - b > 100; }  // #e08a00, thinned
bool cowbellCyan(int r, int g, int b) { return r < 120 && g > 150 && b > 170; }           // #17becf
bool white(int r, int g, int b) { return r > 250 && g > 250 && b > 250; }

TEST(SongDraw, TheDemoIsWellFormedNamesItsKeysAndEveryNoteHasAHoverText) {
    TempDir dir;
    std::string svgPath = dir.file("roll.svg");
    ProgramResult drawn = songTool({"draw", "songs/demo.txt", "-o", svgPath});
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    ProgramResult xml = wellFormed(svgPath);
    EXPECT_EQ(xml.exitStatus, 0) << xml.err;
    EXPECT_EQ(xml.err, "");

    std::string svg = readText(svgPath);
    EXPECT_EQ(viewBox(svg).first, 190 + 1600 + 24) << "256 ticks at 6.25 px";
    // Lane names, the instruments by the text form's drum names, key names at the bass's
    // ends (G1, F3) and its Cs, the loop and the legend.
    for (const char* label : {">0  bass<", ">waveform 53<", ">13  cowbell<", ">closed-hat<", ">open-hat<",
                              ">G1<", ">C2<", ">C3<", ">F3<", "loop start 64", "loop end 256", ">Legend<",
                              "120 beats a minute, 4 ticks a beat"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    // Hover texts: one for each note the player plays, counted from the song itself; the
    // bells' volume steps show in theirs.
    SongImage demo;
    TextError error;
    ASSERT_TRUE(parseSongText(readText(sourcePath("songs/demo.txt")), demo, error)) << error.message;
    size_t notes = 0;
    for (const SongTrackImage& track : demo.tracks) {
        std::map<uint32_t, bool> played;
        for (const SongRecord& r : track.records) played.emplace(r.position, r.key != 255);
        for (auto [tick, note] : played) notes += note;
    }
    size_t titles = 0;
    for (size_t at = svg.find("<g><title>"); at != std::string::npos; at = svg.find("<g><title>", at + 1)) ++titles;
    EXPECT_EQ(titles, notes);
    EXPECT_NE(svg.find("<title>A5, tick 64, length 12, volume 36 &gt; 27 &gt; 18 &gt; 10, pan 2</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<title>A1, tick 32, length 3, volume 60, pan 6</title>"), std::string::npos);
}

// In a browser window smaller than the picture the whole of it shows: the loop-end mark and
// the last lane (the cowbell) are there, found by their colours where the scaled picture
// puts them.
TEST(SongDraw, TheWholeRollFitsBrowserWindowsOfAnySize) {
    TempDir dir;
    std::string svgPath = dir.file("roll.svg");
    ASSERT_EQ(songTool({"draw", "songs/demo.txt", "-o", svgPath}).exitStatus, 0);
    std::string svg = readText(svgPath);
    auto [boxWidth, boxHeight] = viewBox(svg);
    const double loopEnd = attributeOf(svg, "loop-end", "x1");
    const double laneTop = attributeOf(svg, "lane-13", "y"), laneHeight = attributeOf(svg, "lane-13", "height");
    for (auto [width, height] : {std::pair{1700, 900}, {800, 600}}) {
        Picture shot = screenshot(dir, svgPath, width, height);
        ASSERT_EQ(shot.width, width);
        ASSERT_EQ(shot.height, height);
        // The picture is scaled to fit and centred (the SVG's default).
        const double scale = std::min(width / boxWidth, height / boxHeight);
        const double left = (width - boxWidth * scale) / 2, top = (height - boxHeight * scale) / 2;
        const int markX = static_cast<int>(left + loopEnd * scale);
        const int laneY0 = static_cast<int>(top + laneTop * scale), laneY1 = static_cast<int>(top + (laneTop + laneHeight) * scale);
        EXPECT_GT(shot.count(markX - 2, markX + 3, laneY0, laneY1, loopOrange), 0u)
            << width << "x" << height << ": the loop-end mark beside the last lane, x " << markX;
        EXPECT_GT(shot.count(static_cast<int>(left), width, laneY0, laneY1, cowbellCyan), 4u)
            << width << "x" << height << ": the cowbell's hits, y " << laneY0 << "-" << laneY1;
        EXPECT_GT(shot.count(0, width, 0, height, white), static_cast<size_t>(width) * height / 4) << "paper";
    }
}

// draw --html: a page with the picture and a legend in words, which a browser shows.
TEST(SongDraw, TheHtmlPageHoldsThePictureAndALegend) {
    TempDir dir;
    ProgramResult drawn = songTool({"draw", "--html", "songs/demo.txt", "-o", dir.file("roll.html")});
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
    ProgramResult html = wellFormed(dir.file("roll.html"), true);
    EXPECT_EQ(html.exitStatus, 0) << html.err;
    std::string page = readText(dir.file("roll.html"));
    for (const char* part : {"<!DOCTYPE html>", "<title>demo.txt</title>", "<svg xmlns", "<dt>Opacity</dt>", "</html>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    Picture shot = screenshot(dir, dir.file("roll.html"), 1200, 800);
    EXPECT_GT(shot.count(0, 1200, 0, 800, cowbellCyan), 4u) << "the picture is on the page";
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
    EXPECT_EQ(viewBox(svg).first, 190 + 4800 + 24);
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
