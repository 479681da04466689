/*
 * Turns a path into a song: the input is read into memory under a size limit, its form is told
 * from the bytes, and either the text parser or a binary reader takes over. Both loaders share the
 * reading and the choice of form. They differ on damaged input: loadSongFile can go on with a
 * binary song cut short by a read error, while readSongFile changes the caller's song only after
 * everything has been read and parsed.
 */
#include "song/song_source.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "song/song_file.h"
#include "song/song_text.h"

namespace {

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

bool startsWithByteOrderMark(const std::string& bytes) { return bytes.rfind(ByteOrderMark, 0) == 0; }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// "PATH: too big for a song file (104857600 bytes; at most 64 MiB is read, and the largest
// song is about 5.3 MB)", or "(more than 64 MiB; ...)" for a stream.
std::string tooBig(const char* path, uintmax_t size) {
    // A size of 0 stands for an unknown total, when reading stopped at the limit.
    std::string how = size > 0 ? std::to_string(size) + " bytes; at most 64 MiB is read"
                               : std::string("more than 64 MiB");
    return std::string(path) + ": too big for a song file (" + how +
           ", and the largest song is about 5.3 MB)";
}

// Opens the file for reading. A FIFO nobody writes into reads as empty rather than waiting.
FILE* openInput(const char* path, bool fifo) {
#ifndef _WIN32
    // Without O_NONBLOCK the open itself would wait for a writer. The flag is cleared again
    // afterwards, so that reads wait for a connected writer's data instead of failing with EAGAIN.
    if (fifo) {
        int fd = open(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return nullptr;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE* file = fdopen(fd, "rb");
        // fdopen owns the descriptor only when it succeeds, so a failure has to close it here.
        if (!file) close(fd);
        return file;
    }
#else
    (void)fifo;
#endif
    return std::fopen(path, "rb");
}

}  // namespace

namespace {

// "PATH: REASON" as perror writes it: an empty path gives the reason alone.
std::string pathReason(const char* path, int error) {
    return (*path ? std::string(path) + ": " : std::string()) + std::strerror(error);
}

}  // namespace

bool readWholeInput(const char* path, std::string& bytes, std::string& problem, int* readError) {
    bytes.clear();
    if (readError) *readError = 0;
    struct stat status;
    const bool known = stat(path, &status) == 0;
    // A regular file's size is known up front, so a huge one is refused before it is opened. The
    // read loop enforces the limit on everything else.
    if (known && S_ISREG(status.st_mode) && static_cast<uintmax_t>(status.st_size) > LargestSongInput) {
        problem = tooBig(path, static_cast<uintmax_t>(status.st_size));
        return false;
    }
#ifdef S_ISFIFO
    const bool fifo = known && S_ISFIFO(status.st_mode);
#else
    const bool fifo = false;
#endif
    FILE* file = openInput(path, fifo);
    if (!file) {
        problem = pathReason(path, errno);
        return false;
    }
    std::vector<char> block(65536);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
        // Tested before the append, so bytes stays within the limit; exactly 64 MiB still passes.
        if (bytes.size() + n > LargestSongInput) {  // a device that never ends, a growing file
            std::fclose(file);
            bytes.clear();
            problem = tooBig(path, 0);
            return false;
        }
        bytes.append(block.data(), n);
    }
    // errno is taken before fclose, which may overwrite it.
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error == 0) return true;
    problem = pathReason(path, error);
    if (readError) *readError = error;
    return false;
}

bool looksLikeSongText(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return false;
    size_t i = startsWithByteOrderMark(bytes) ? 3 : 0;
    for (;;) {
        while (i < bytes.size() && isBlank(bytes[i])) ++i;
        if (i == bytes.size()) return false;
        if (bytes[i] != '#') break;
        // The search stops on the newline itself, which the blank skip then passes. Input of
        // nothing but blanks and comments is no text.
        i = bytes.find('\n', i);
        if (i == std::string::npos) return false;
    }
    size_t end = i;
    while (end < bytes.size() && !isBlank(bytes[end])) ++end;
    return isTextDirective(bytes.substr(i, end - i));
}

bool takeSongText(std::string& bytes) {
    if (!looksLikeSongText(bytes)) return false;
    // Left in place, the mark would stick to the first word and the parser would not know that
    // word.
    if (startsWithByteOrderMark(bytes)) bytes.erase(0, 3);
    return true;
}

bool loadSongFile(Song& song, const char* path, std::string* report) {
    auto tell = [&](const std::string& line) {
        if (report)
            *report = line;
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    std::string content, problem;
    int readError = 0;
    if (!readWholeInput(path, content, problem, &readError)) {
        // A read error inside the note data is reported, and the song loads as if the file
        // ended there.
        tell(problem);
        // readError stays 0 when the input could not be opened or was too big, so there is nothing
        // to go on with. A partial text is refused too.
        if (readError == 0 || content.size() < static_cast<size_t>(SongHeaderSize) ||
            looksLikeSongText(content))
            return false;
    }
    if (!takeSongText(content)) {
        bool complete = readSongFromBytes(song, content);
        song.title = titleFromPath(path);
        if (!complete) tell(std::string(path) + ": not a song file: it ends inside its header");
        return complete;
    }
    SongImage image;
    TextError textError;
    // Parsed into a separate image, so an error in the text leaves the caller's song as it was.
    if (!parseSongText(content, image, textError)) {
        tell(textErrorReport(path, textError));
        return false;
    }
    songFromImage(image, song);
    return true;
}

bool readSongFile(const char* path, Song& song, std::string& problem) {
    std::string content;
    if (!readWholeInput(path, content, problem)) return false;
    SongImage image;
    if (takeSongText(content)) {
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
