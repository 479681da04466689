/*
 * Builds paths under one shared folder pointer and wraps stdio so that opening and closing a data
 * file print their own failures to standard error.
 */
#include "instruments/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

const char* dataDirectory = "data";

std::string dataFilePath(const char* name) {
    std::string path = dataDirectory;
    path += '/';
    path += name;
    return path;
}

FILE* openDataFile(const char* path) {
    struct stat status;
    // When stat itself fails, the path still goes on to fopen, whose failure perror then reports.
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "%s: %s\n", path,
                     S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return nullptr;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) std::perror(path);
    return file;
}

bool closeDataFile(FILE* file, const char* path) {
    // A failed read leaves errno set; the reads after it (which fail alike) leave the same.
    int readError = std::ferror(file) ? errno : 0;
    // errno was copied beforehand because fclose may overwrite it.
    std::fclose(file);
    if (readError == 0) return true;
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(readError));
    return false;
}
