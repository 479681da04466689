#include "song/song_source.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "song/song_file.h"
#include "song/song_text.h"

namespace {

enum class ReadResult { Whole, HasNul, Failed };

// Reads a file to its end, or (when stopAtNul) only up to the block holding its first NUL.
ReadResult readWhole(const char* path, bool stopAtNul, std::string& content, int& error) {
    content.clear();
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = errno;
        return ReadResult::Failed;
    }
    char block[65536];
    ReadResult result = ReadResult::Whole;
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
        if (std::memchr(block, 0, n)) {
            result = ReadResult::HasNul;
            if (stopAtNul) break;
        }
        content.append(block, n);
    }
    if (std::ferror(file)) {
        error = errno;
        result = ReadResult::Failed;
    }
    std::fclose(file);
    return result;
}

bool isRegularFile(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool looksLikeSongText(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return false;
    size_t i = 0;
    for (;;) {
        while (i < bytes.size() && isBlank(bytes[i])) ++i;
        if (i == bytes.size()) return false;
        if (bytes[i] != '#') break;
        i = bytes.find('\n', i);
        if (i == std::string::npos) return false;
    }
    size_t end = i;
    while (end < bytes.size() && !isBlank(bytes[end])) ++end;
    return isTextDirective(bytes.substr(i, end - i));
}

bool loadSongFile(Song& song, const char* path) {
    std::string content;
    int error = 0;
    if (!isRegularFile(path) || readWhole(path, true, content, error) != ReadResult::Whole ||
        !looksLikeSongText(content))
        return loadSong(song, path);
    SongImage image;
    TextError textError;
    if (!parseSongText(content, image, textError)) {
        std::fprintf(stderr, "%s\n", textErrorReport(path, textError).c_str());
        return false;
    }
    songFromImage(image, song);
    return true;
}

bool readSongFile(const char* path, Song& song, std::string& problem) {
    std::string content;
    int error = 0;
    if (readWhole(path, false, content, error) == ReadResult::Failed) {
        problem = std::string(path) + ": " + std::strerror(error);
        return false;
    }
    SongImage image;
    if (looksLikeSongText(content)) {
        TextError textError;
        if (!parseSongText(content, image, textError)) {
            problem = textErrorReport(path, textError);
            return false;
        }
    } else {
        std::string reason;
        if (!parseSongBytes(std::vector<uint8_t>(content.begin(), content.end()), image, reason)) {
            problem = std::string(path) + ": not a complete song file: it " + reason;
            return false;
        }
        image.title = titleFromPath(path);
    }
    songFromImage(image, song);
    return true;
}
