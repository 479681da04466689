// tickplay-song: songs as text. Prints a song file as text, builds a song file from that
// text, checks a song of either form for mistakes that make no error, and draws it.
//   tickplay-song text SONG                   the text on standard output
//   tickplay-song build TEXT -o SONG          the song file; nothing is written when the text is bad
//   tickplay-song check TEXT|SONG             the warnings on standard error
//   tickplay-song draw TEXT|SONG -o ROLL.svg  a piano roll
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/effect_description.h"
#include "instruments/waveform_bank.h"
#include "song/song_source.h"
#include "song/song_text.h"
#include "song_check.h"
#include "song_draw.h"

namespace {

const char* const Usage =
    "usage: tickplay-song text SONG\n"
    "       tickplay-song build [--werror] [-d DIR] TEXT -o SONG\n"
    "       tickplay-song check [--werror] [-d DIR] TEXT|SONG\n"
    "       tickplay-song draw [-d DIR] TEXT|SONG -o ROLL.svg\n";

// --help: the usage, then every command and option (the manual page lists the same options).
const char* const Help =
    "\n"
    "Print a tickplay song file as text, build a song file from that text, check a song of\n"
    "either form for mistakes that are no errors, or draw it as a piano roll.\n"
    "\n"
    "  text SONG           print SONG as text on standard output\n"
    "  build TEXT -o SONG  write the song file SONG from the text file TEXT; its warnings\n"
    "                      go to standard error\n"
    "  check TEXT|SONG     write the warnings for a text or a song file to standard error\n"
    "  draw TEXT|SONG -o ROLL.svg\n"
    "                      write the song as a piano roll in SVG\n"
    "\n"
    "  -o FILE             with build and draw: the file to write (before or after the input)\n"
    "  -d, --data DIR      folder of the instrument data files (default: data in the\n"
    "                      current directory if it exists, else the installed data), for\n"
    "                      the warnings on levels, drum slots and aliasing and for drawing\n"
    "      --werror        with build and check: warnings are errors (exit 1, no song written)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 when done, 1 for a file that cannot be read or written, an incomplete\n"
    "song file, bad text or (with --werror) a warning, 2 for a bad command line.\n";

bool readFile(const char* path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return false;
    }
    return true;
}

// A song of either form, read as the player reads it (a text by the same rule).
struct SongInput {
    SongImage image;
    SongTextLines lines;
    bool text = false;
};

bool readSongInput(const char* path, SongInput& input) {
    std::string content;
    if (!readFile(path, content)) return false;
    input.text = looksLikeSongText(content);
    if (input.text) {
        TextError error;
        if (parseSongText(content, input.image, error, &input.lines)) return true;
        std::fprintf(stderr, "%s\n", textErrorReport(path, error).c_str());
        return false;
    }
    std::string error;
    if (parseSongBytes(std::vector<uint8_t>(content.begin(), content.end()), input.image, error))
        return true;
    std::fprintf(stderr, "%s: not a complete song file: it %s\n", path, error.c_str());
    return false;
}

// Loads the banks from the data folder when every file of it opens; otherwise leaves them
// empty and says so when `say` (check does, build does not: it works without the data).
InstrumentFacts loadInstruments(const char* directory, bool say) {
    std::vector<std::string> paths{dataFilePath(directory, "wavetable.dat")};
    for (int id : DrumSlotEffects)
        if (id != 0) paths.push_back(effectFilePath(directory, id));
    for (const std::string& path : paths) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            if (say)
                std::fprintf(stderr,
                             "tickplay-song: %s: %s: no warnings on levels, aliasing or drum slots "
                             "(-d DIR names the data folder)\n",
                             path.c_str(), std::strerror(errno));
            return InstrumentFacts{};
        }
        std::fclose(file);
    }
    std::shared_ptr<const Instruments> instruments = ::loadInstruments(directory);
    std::fputs(instruments->warnings.c_str(), stderr);
    return instrumentFacts(std::move(instruments));
}

// Writes the warnings to standard error and gives their number.
size_t reportWarnings(const char* path, const SongInput& input, const InstrumentFacts& facts,
                      bool asErrors) {
    std::vector<SongWarning> warnings =
        songWarnings(input.image, input.text ? &input.lines : nullptr, facts);
    const char* kind = asErrors ? "error" : "warning";
    for (const SongWarning& w : warnings) {
        std::string where = path;
        if (w.line > 0) {
            where += ":" + std::to_string(w.line);
        } else if (w.track >= 0) {
            where += ": track " + std::to_string(w.track);
            if (w.record >= 0) where += ", record " + std::to_string(w.record + 1);
        }
        std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), kind, w.message.c_str());
    }
    return warnings.size();
}

bool writeFile(const char* path, const void* data, size_t size) {
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    bool written = std::fwrite(data, 1, size, out) == size;
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "%s: cannot be written\n", path);
        std::remove(path);
    }
    return written;
}

int printText(const char* songPath) {
    std::string content;
    if (!readFile(songPath, content)) return 1;
    SongImage image;
    std::string error;
    if (!parseSongBytes(std::vector<uint8_t>(content.begin(), content.end()), image, error)) {
        std::fprintf(stderr, "%s: not a complete song file: it %s\n", songPath, error.c_str());
        return 1;
    }
    std::string text = songText(image);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

struct Command {
    std::string name;
    const char* input = nullptr;
    const char* output = nullptr;
    const char* data = nullptr;  // null: looked for as the player does
    bool werror = false;
};

int build(const Command& c) {
    std::string text;
    if (!readFile(c.input, text)) return 1;
    SongInput input;
    input.text = true;
    TextError error;
    if (!parseSongText(text, input.image, error, &input.lines)) {
        std::fprintf(stderr, "%s\n", textErrorReport(c.input, error).c_str());
        return 1;
    }
    if (reportWarnings(c.input, input, loadInstruments(c.data, false), c.werror) > 0 && c.werror)
        return 1;
    std::vector<uint8_t> bytes = songBytes(input.image);
    return writeFile(c.output, bytes.data(), bytes.size()) ? 0 : 1;
}

int check(const Command& c) {
    SongInput input;
    if (!readSongInput(c.input, input)) return 1;
    InstrumentFacts facts = loadInstruments(c.data, true);
    return reportWarnings(c.input, input, facts, c.werror) > 0 && c.werror ? 1 : 0;
}

int draw(const Command& c) {
    SongInput input;
    if (!readSongInput(c.input, input)) return 1;
    InstrumentFacts facts = loadInstruments(c.data, false);
    std::string title = c.input;
    size_t slash = title.find_last_of("/\\");
    if (slash != std::string::npos) title.erase(0, slash + 1);
    std::string svg =
        songSvg(input.image, input.text ? &input.lines : nullptr, title, *facts.instruments);
    return writeFile(c.output, svg.data(), svg.size()) ? 0 : 1;
}

// The command line: a command, then its input and options in any order.
bool parseCommand(const std::vector<std::string>& args, char** argv, Command& c) {
    if (args.empty()) return false;
    c.name = args[0];
    bool dataGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-o" || a == "-d" || a == "--data") && i + 1 < args.size()) {
            const char*& target = a == "-o" ? c.output : c.data;
            if (a == "-o" ? c.output != nullptr : dataGiven) return false;
            if (a != "-o") dataGiven = true;
            target = argv[++i + 1];
        } else if (a == "--werror" && !c.werror) {
            c.werror = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return false;
        } else if (!c.input) {
            c.input = argv[i + 1];
        } else {
            return false;
        }
    }
    if (!c.input) return false;
    const bool takesOutput = c.name == "build" || c.name == "draw";
    const bool takesWerror = c.name == "build" || c.name == "check";
    if (c.name != "text" && !takesOutput && c.name != "check") return false;
    if (takesOutput != (c.output != nullptr) || (c.werror && !takesWerror)) return false;
    if (c.name == "text" && dataGiven) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    Command c;
    if (!parseCommand(args, argv, c)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Without -d, the player's folder: ./data, else the data installed beside bin/.
    DataFolder found = findDataFolder(c.data, executablePath());
    c.data = found.path.c_str();
    if (c.name == "text") return printText(c.input);
    if (c.name == "build") return build(c);
    if (c.name == "check") return check(c);
    return draw(c);
}
