// tickplay-song: prints a song file as text, and builds a song file from that text.
//   tickplay-song text SONG          the text on standard output
//   tickplay-song build TEXT -o SONG  the song file; nothing is written when the text is bad
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/song_text.h"

namespace {

const char* const Usage =
    "usage: tickplay-song text SONG\n"
    "       tickplay-song build TEXT -o SONG\n";

// --help: the usage, then every command and option (the manual page lists the same options).
const char* const Help =
    "\n"
    "Print a tickplay song file as text, or build a song file from that text.\n"
    "\n"
    "  text SONG           print SONG as text on standard output\n"
    "  build TEXT -o SONG  write the song file SONG from the text file TEXT\n"
    "\n"
    "  -o SONG             with build: the song file to write (before or after TEXT)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 when done, 1 for a file that cannot be read or written, an incomplete\n"
    "song file or bad text, 2 for a bad command line.\n";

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

int build(const char* textPath, const char* songPath) {
    std::string text;
    if (!readFile(textPath, text)) return 1;
    SongImage image;
    TextError error;
    if (!parseSongText(text, image, error)) {
        if (error.line > 0)
            std::fprintf(stderr, "%s:%d: %s\n", textPath, error.line, error.message.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", textPath, error.message.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = songBytes(image);
    FILE* out = std::fopen(songPath, "wb");
    if (!out) {
        std::perror(songPath);
        return 1;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "%s: cannot be written\n", songPath);
        std::remove(songPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    if (args.size() == 2 && args[0] == "text") return printText(argv[2]);
    if (args.size() == 4 && args[0] == "build" && args[2] == "-o") return build(argv[2], argv[4]);
    if (args.size() == 4 && args[0] == "build" && args[1] == "-o") return build(argv[4], argv[3]);
    std::fputs(Usage, stderr);
    return 2;
}
