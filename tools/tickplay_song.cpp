// tickplay-song: songs as text. Prints a song file as text, builds a song file from that
// text, checks a song of either form for mistakes that make no error, and draws it.
//   tickplay-song text SONG                   the text on standard output
//   tickplay-song build TEXT -o SONG          the song file; nothing is written when the text is bad
//   tickplay-song check TEXT|SONG             the warnings on standard error
//   tickplay-song draw TEXT|SONG -o ROLL.svg  a piano roll
//   tickplay-song import FILE.mid -o TEXT     a MIDI file as a song's text
//   tickplay-song export TEXT|SONG -o FILE.mid
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program_exit.h"
#include "instruments/data_folder.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/effect_description.h"
#include "instruments/waveform_bank.h"
#include "output/file_commit.h"
#include "song/midi_file.h"
#include "song/song_midi.h"
#include "song/song_format.h"
#include "song/song_source.h"
#include "song/song_text.h"
#include "song_check.h"
#include "song_draw.h"

namespace {

// Goes to standard output as the opening of --help and to standard error, with exit status 2,
// whenever parseCommand refuses the command line. The options listed here must agree with the
// takesOutput, takesWerror and takesData sets in parseCommand.
const char* const Usage =
    "usage: tickplay-song text [--check] SONG|TEXT\n"
    "       tickplay-song build [--werror] [--force] [-d DIR] TEXT -o SONG\n"
    "       tickplay-song check [--werror] [-d DIR] TEXT|SONG\n"
    "       tickplay-song draw [--html] [--force] [-d DIR] TEXT|SONG -o ROLL.svg\n"
    "       tickplay-song import [--grid 1/N] [--werror] [--force] FILE.mid -o TEXT\n"
    "       tickplay-song export [--force] TEXT|SONG -o FILE.mid\n";

// --help: the usage, then every command and option (the manual page lists the same options).
const char* const Help =
    "\n"
    "Print a tickplay song file as text, build a song file from that text, check a song of\n"
    "either form for mistakes that are no errors, draw it as a piano roll, or take it to and\n"
    "from a Standard MIDI File.\n"
    "\n"
    "  text SONG|TEXT      print the song as text on standard output (a text in its normal\n"
    "                      form: the same song, comments kept)\n"
    "  build TEXT -o SONG  write the song file SONG from the text file TEXT; its warnings\n"
    "                      go to standard error\n"
    "  check TEXT|SONG     write the warnings for a text or a song file to standard error\n"
    "  draw TEXT|SONG -o ROLL.svg\n"
    "                      write the song as a piano roll in SVG\n"
    "  import FILE.mid -o TEXT\n"
    "                      write the notes of a MIDI file (type 0 or 1) as a song's text;\n"
    "                      its warnings go to standard error\n"
    "  export TEXT|SONG -o FILE.mid\n"
    "                      write the song as a type-1 MIDI file\n"
    "\n"
    "  -o FILE             with build, draw, import and export: the file to write (before\n"
    "                      or after the input)\n"
    "  -d, --data DIR      folder of the instrument data files (default: data in the\n"
    "                      current directory if it exists, else the installed data), for\n"
    "                      the warnings on levels, drum slots and aliasing and for drawing\n"
    "      --werror        with build, check and import: warnings are errors (exit 1,\n"
    "                      nothing written)\n"
    "      --check         with text: print nothing; exit 1 when the text is not in its\n"
    "                      normal form\n"
    "      --grid 1/N      with import: a tick is 1/N of a whole note: 1/16 (the default),\n"
    "                      1/8, 1/32, 1/12 for triplets; N a multiple of 4 up to 128\n"
    "      --html          with draw: write a web page holding the picture and a legend\n"
    "  -f, --force         with -o: replace an existing output file (never the input itself)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 when done, 1 for a file that cannot be read or written, an incomplete\n"
    "song file, bad text, a MIDI file that is not complete, (with --werror) a warning or\n"
    "(with --check) a text not in its normal form, 2 for a bad command line.\n";

// Any input, read as the player reads its songs (song_source.h); a text loses its byte order
// mark.
bool readFile(const char* path, std::string& content) {
    std::string problem;
    if (!readWholeInput(path, content, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return false;
    }
    takeSongText(content);
    return true;
}

// A song of either form, read as the player reads it (a text by the same rule).
struct SongInput {
    // Filled by whichever parser matches the content, so the code after readSongInput can work on
    // one image whatever the form.
    SongImage image;
    // Filled only by parseSongText. For a binary song it keeps its defaults, which is why the
    // callers hand on a null pointer instead of its address when `text` is false.
    SongTextLines lines;
    bool text = false;
};

// Decides the form from the content, not from the file's extension, and then runs only the parser
// for that form: a text with a mistake in it is reported as bad text and never tried as a binary
// song. On false the reason is already on standard error, so the caller just returns 1.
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
    // Collects every file the banks need before loading anything: the wavetable and one effect
    // file for each drum slot whose id is not 0. The first that fails to open ends the attempt, so
    // the facts come from the whole folder or not at all.
    std::vector<std::string> paths{dataFilePath(directory, "wavetable.dat")};
    for (int id : DrumSlotEffects)
        if (id != 0) paths.push_back(effectFilePath(directory, id));
    for (const std::string& path : paths) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            if (say)
                std::fprintf(stderr,
                             "tickplay-song: %s: %s: no warnings on levels or aliasing, and the drum "
                             "slots are taken as the bundled kit's (-d DIR names the data folder)\n",
                             path.c_str(), std::strerror(errno));
            return InstrumentFacts{};
        }
        std::fclose(file);
    }
    // The leading :: is needed. Inside this namespace the plain name finds this two-parameter
    // function first and the search stops there, so the one-argument call would not compile.
    std::shared_ptr<const Instruments> instruments = ::loadInstruments(directory);
    // These warnings come from the loading itself and are printed whatever `say` is; `say`
    // silences only the message about a file that does not open.
    std::fputs(instruments->warnings.c_str(), stderr);
    return instrumentFacts(std::move(instruments));
}

// Writes the warnings to standard error and gives their number.
size_t reportWarnings(const char* path, const SongInput& input, const InstrumentFacts& facts,
                      bool asErrors) {
    // A null `lines` tells songWarnings that the image came from a binary file and has no text
    // lines to refer to.
    std::vector<SongWarning> warnings =
        songWarnings(input.image, input.text ? &input.lines : nullptr, facts);
    const char* kind = asErrors ? "error" : "warning";
    for (const SongWarning& w : warnings) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) about "text" + std::string here.
        std::string where = path;
        if (w.line > 0) {
            where.append(":").append(std::to_string(w.line));
        } else if (w.track >= 0) {
            where.append(": track ").append(std::to_string(w.track));
            if (w.record >= 0) where.append(", record ").append(std::to_string(w.record + 1));
        }
        std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), kind, w.message.c_str());
    }
    // Only the count goes back. `asErrors` changes the word printed and nothing else, so a caller
    // that honours --werror has to test the count itself.
    return warnings.size();
}

bool writeFile(const char* path, const void* data, size_t size) {
    std::string problem;
    if (writeWholeFile(path, data, size, problem)) return true;
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
}

// What parseCommand found on the command line. The pointers are not owned: `input` and `output`
// point into argv, and `data` does too until runCommand replaces it with the folder it settled on.
struct Command {
    std::string name;
    const char* input = nullptr;
    // Stays null for text and check, which write no file; for the other commands parseCommand
    // insists on it.
    const char* output = nullptr;
    const char* data = nullptr;  // null: looked for as the player does
    bool werror = false;
    bool check = false;  // text --check
    bool html = false;   // draw --html
    // 0 can stand for "not given" because parseCommand accepts no value below 4.
    int grid = 0;        // import --grid 1/N; 0: not given
    bool force = false;  // -o may replace an existing file
};

// An output that would replace the input, or (without --force) any existing file, is refused
// before anything is read.
bool refuseOutput(const Command& c) {
    // The error_code forms of these calls do not throw. An output that does not exist yet makes
    // the comparison fail or come out false, and either way the function goes on to the next test.
    std::error_code error;
    // Compares the files themselves, not the spelling of the paths, so "a.txt" and "./a.txt" or a
    // link to the same file are caught too. It stands before the look at c.force because --force
    // must not allow overwriting the input.
    if (std::filesystem::equivalent(c.input, c.output, error)) {
        std::fprintf(stderr, "tickplay-song: %s is the input file itself: give another output\n",
                     c.output);
        return true;
    }
    // Only a regular file counts as something to protect: an output such as a device is let
    // through without --force.
    if (c.force || !std::filesystem::is_regular_file(c.output, error)) return false;
    std::fprintf(stderr, "tickplay-song: %s exists: give --force to replace it\n", c.output);
    return true;
}

// A song file as text, or a text in its normal form (with --check: only whether it is).
int printText(const Command& c) {
    std::string content;
    if (!readFile(c.input, content)) return 1;
    std::string text;
    if (looksLikeSongText(content)) {
        SongImage image;
        SongTextLines lines;
        TextError error;
        if (!parseSongText(content, image, error, &lines)) {
            std::fprintf(stderr, "%s\n", textErrorReport(c.input, error).c_str());
            return 1;
        }
        // Needs the original content as well as the parsed image, since the image alone does not
        // hold the comments that the normal form keeps.
        text = formattedSongText(content, image, lines);
        if (c.check) {
            // The comparison is byte for byte with what readFile returned, so a difference in
            // spacing alone is enough for exit status 1.
            if (text == content) return 0;
            std::fprintf(stderr, "%s: not in its normal form (tickplay-song text %s shows it)\n", c.input, c.input);
            return 1;
        }
    } else {
        SongImage image;
        std::string error;
        if (!parseSongBytes(std::vector<uint8_t>(content.begin(), content.end()), image, error)) {
            std::fprintf(stderr, "%s: not a complete song file: it %s\n", c.input, error.c_str());
            return 1;
        }
        // Tested after the parse, so an incomplete song file is reported as incomplete even with
        // --check.
        if (c.check) {
            std::fprintf(stderr, "%s: a song file, not a text: --check takes a text\n", c.input);
            return 1;
        }
        text = songText(image);
    }
    // With an item size of 1 the return value is the number of bytes taken, so anything less than
    // the full size means a failed write.
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return 0;
    std::fprintf(stderr, "tickplay-song: standard output: %s\n", std::strerror(errno));
    return 1;  // (a failure at the flush is seen when standard output is closed)
}

// Two steps can refuse the file: parseMidi reads the bytes into a MidiFile, and importMidi turns
// that into a song on the chosen grid. Both leave their reason in the same `error`.
int importSong(const Command& c) {
    std::string content;
    if (!readFile(c.input, content)) return 1;
    MidiFile file;
    std::string error;
    if (!parseMidi(std::vector<uint8_t>(content.begin(), content.end()), file, error)) {
        std::fprintf(stderr, "%s: %s\n", c.input, error.c_str());
        return 1;
    }
    MidiImportOptions options;
    // Without --grid the default already in MidiImportOptions stays in force.
    if (c.grid > 0) options.grid = c.grid;
    MidiImport song;
    if (!importMidi(file, options, song, error)) {
        std::fprintf(stderr, "%s: %s\n", c.input, error.c_str());
        return 1;
    }
    const char* kind = c.werror ? "error" : "warning";
    for (const MidiWarning& w : song.warnings) {
        std::string where = c.input;
        // Track and bar are each optional, and 0 means not known. Track 2 with bar 5 reads "a.mid:
        // MIDI track 2, bar 5: warning: ...", and bar 5 alone reads "a.mid: bar 5: warning: ...".
        if (w.track > 0) where += ": MIDI track " + std::to_string(w.track);
        if (w.bar > 0) where += std::string(w.track > 0 ? ", " : ": ") + "bar " + std::to_string(w.bar);
        std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), kind, w.message.c_str());
    }
    // Comes after the loop so that --werror still shows every warning, and before the write so
    // that the output is left untouched.
    if (c.werror && !song.warnings.empty()) return 1;
    std::string text = importedText(song);
    return writeFile(c.output, text.data(), text.size()) ? 0 : 1;
}

int exportSong(const Command& c) {
    SongInput input;
    if (!readSongInput(c.input, input)) return 1;
    // The title held in the song wins; the file's name is used only when that is empty.
    std::string title = input.image.title.empty() ? titleFromPath(c.input) : input.image.title;
    std::vector<MidiExportWarning> warnings;
    // The tempo grid comes from the text when it gives one. A song without a ticks-per-beat value
    // above 0 is exported with DefaultTicksPerBeat.
    MidiFile file = exportMidi(input.image, title,
                               input.lines.ticksPerBeat > 0 ? input.lines.ticksPerBeat : DefaultTicksPerBeat,
                               warnings);
    // Export warnings never stop the file from being written, as --werror is not accepted here.
    // Track 0 is a real track in these warnings, hence the test for >= 0. The temporary string
    // behind c_str() lives until the fprintf call is over.
    for (const MidiExportWarning& w : warnings)
        std::fprintf(stderr, "%s%s: warning: %s\n", c.input,
                     w.track >= 0 ? (": track " + std::to_string(w.track)).c_str() : "", w.message.c_str());
    std::vector<uint8_t> bytes = midiBytes(file);
    return writeFile(c.output, bytes.data(), bytes.size()) ? 0 : 1;
}

// Calls parseSongText directly instead of readSongInput, because build takes only the text form: a
// binary song given here goes to the text parser as well.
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
    // The order of the two conditions matters: reportWarnings must run first, since with c.werror
    // in front the warnings would not be printed at all unless --werror was given.
    if (reportWarnings(c.input, input, loadInstruments(c.data, false), c.werror) > 0 && c.werror)
        return 1;
    std::vector<uint8_t> bytes = songBytes(input.image);
    return writeFile(c.output, bytes.data(), bytes.size()) ? 0 : 1;
}

// Warnings alone leave the exit status at 0; they make it 1 only together with --werror. A missing
// data folder is announced but does not fail the check.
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
    // Cuts the title down to the file name after the last slash or backslash, so "songs/a.txt" is
    // shown as "a.txt", extension included.
    size_t slash = title.find_last_of("/\\");
    if (slash != std::string::npos) title.erase(0, slash + 1);
    std::string svg =
        songSvg(input.image, input.text ? &input.lines : nullptr, title, *facts.instruments);
    // The page is built around the finished SVG, so --html changes the wrapping and not the
    // picture.
    if (c.html) svg = songPage(svg, title);
    return writeFile(c.output, svg.data(), svg.size()) ? 0 : 1;
}

// The command line: a command, then its input and options in any order. False with what is
// wrong in `problem` (empty for no arguments at all).
bool parseCommand(const std::vector<std::string>& args, char** argv, Command& c,
                  std::string& problem) {
    if (args.empty()) return false;
    c.name = args[0];
    const bool takesOutput = c.name == "build" || c.name == "draw" || c.name == "import" || c.name == "export";
    const bool takesWerror = c.name == "build" || c.name == "check" || c.name == "import";
    const bool takesData = c.name == "build" || c.name == "check" || c.name == "draw";
    // Stores the message and returns false, so each refusal below is a single return statement and
    // the first problem found is the one reported.
    auto refuse = [&](std::string what) {
        problem = std::move(what);
        return false;
    };
    if (c.name != "text" && !takesOutput && c.name != "check")
        return refuse("unknown command '" + c.name + "' (text, build, check, draw, import or export)");
    // An option that does not go with this command.
    auto notWith = [&](const std::string& option) {
        return refuse(option + " does not go with " + c.name);
    };
    bool dataGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "-d" || a == "--data") {
            // The value is checked before anything else about the option, so the args[i + 1] read
            // here and the argv step below stay inside their arrays.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return refuse(a + (a == "-o" ? " needs a file name" : " needs a folder (. is the current one)"));
            // -d and --data share dataGiven, so giving one of each also counts as twice.
            if (a == "-o" ? c.output != nullptr : dataGiven) return refuse(a + " is given twice");
            if (a == "-o" && !takesOutput) return notWith(a);
            if (a != "-o" && !takesData) return notWith(a);
            const char*& target = a == "-o" ? c.output : c.data;
            if (a != "-o") dataGiven = true;
            // args leaves out the program name, so args[i] is argv[i + 1]. With -o at i = 2 the
            // value is args[3], and ++i + 1 gives argv[4], the same string. The pointer is taken
            // from argv and the step over the value keeps the loop from reading it as an input.
            target = argv[++i + 1];
        } else if (a == "--werror" || a == "-f" || a == "--force" || a == "--check" || a == "--html") {
            // One reference picks the field the option sets, with c.force as the remaining case
            // for both -f and --force. The choice of `fits` below follows the same order, so a new
            // flag has to be added to both chains.
            bool& flag = a == "--werror" ? c.werror : a == "--check" ? c.check : a == "--html" ? c.html : c.force;
            bool fits = a == "--werror" ? takesWerror
                        : a == "--check" ? c.name == "text"
                        : a == "--html"  ? c.name == "draw"
                                         : takesOutput;
            if (!fits) return notWith(a);
            if (flag) return refuse(a + " is given twice");
            flag = true;
        } else if (a == "--grid") {
            if (c.name != "import") return notWith(a);
            if (c.grid != 0) return refuse(a + " is given twice");
            if (i + 1 >= args.size()) return refuse("--grid needs a value (1/N)");
            const std::string& g = args[++i];
            const std::string invalid =
                "invalid grid '" + g + "' for --grid (1/N, N a multiple of 4 from 4 to 128)";
            // Three to five characters leave one to three digits after "1/", all checked to be
            // digits, so stoi can neither throw nor overflow. "1/12" gives 12 and passes; "1/999"
            // gets through here but is refused by the range test, and "1/6" because 6 is no
            // multiple of 4.
            if (g.size() < 3 || g.size() > 5 || g.compare(0, 2, "1/") != 0 ||
                g.find_first_not_of("0123456789", 2) != std::string::npos)
                return refuse(invalid);
            c.grid = std::stoi(g.substr(2));
            if (c.grid < 4 || c.grid > 128 || c.grid % 4 != 0) return refuse(invalid);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return refuse(a == "-h" || a == "--help" ? a + " goes alone: tickplay-song --help"
                                                     : "unknown option '" + a + "'");
        } else if (!c.input) {
            c.input = argv[i + 1];
        } else {
            return refuse("one input file only: '" + a + "' is a second one");
        }
    }
    // These two checks wait until the loop is over because the input and -o may come in either
    // order.
    if (!c.input) return refuse(c.name + " needs an input file");
    if (takesOutput && !c.output) return refuse(c.name + " needs -o FILE, the file it writes");
    return true;
}

}  // namespace

int runCommand(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is given only when it is the sole argument. Next to other arguments it falls to
    // parseCommand, which refuses it.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    Command c;
    std::string problem;
    if (!parseCommand(args, argv, c, problem)) {
        if (!problem.empty()) std::fprintf(stderr, "tickplay-song: %s\n", problem.c_str());
        std::fputs(Usage, stderr);
        return 2;
    }
    // Without -d, the player's folder: ./data, else the data installed beside bin/.
    DataFolder found = findDataFolder(c.data, executablePath());
    // Borrows the string inside `found`, so `found` must stay alive until the command has
    // returned. From here on c.data is no longer the null that stands for no -d.
    c.data = found.path.c_str();
    // Text is handled before the output test because it writes to standard output only. Check
    // passes that test through its null c.output, which must not reach refuseOutput, where it
    // would be turned into a path.
    if (c.name == "text") return printText(c);
    if (c.output && refuseOutput(c)) return 1;
    if (c.name == "build") return build(c);
    if (c.name == "check") return check(c);
    if (c.name == "import") return importSong(c);
    if (c.name == "export") return exportSong(c);
    return draw(c);
}

int main(int argc, char** argv) {
    // Installed before any work starts, so that an exception other than bad_alloc, which is not
    // caught below, ends in the program's own report.
    std::set_terminate([] { reportInternalError("tickplay-song"); });
    int status;
    try {
        status = runCommand(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tickplay-song: out of memory\n");
        status = 1;
    }
    // Runs for every status that reaches this point and has the last word on the exit code, since
    // output still in the buffer can fail to be written after printText has returned 0.
    return closeStandardOutput("tickplay-song", status);
}
