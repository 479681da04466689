/*
 * Builds data file paths and opens and closes the files, turning each failure into one line of the
 * caller's report; a file from openDataFile goes back through closeDataFile, which tells whether
 * the reads worked.
 */
#include "instruments/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

void addLine(std::string& report, const char* path, const char* reason) {
    report += path;
    report += ": ";
    report += reason;
    report += '\n';
}

}  // namespace

std::string dataFilePath(const std::string& directory, const char* name) {
    std::string path = directory;
    path += '/';
    path += name;
    return path;
}

FILE* openDataFile(const char* path, std::string& report) {
    struct stat status;
    // When stat itself fails, fopen is still tried, so that its errno supplies the reason.
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        addLine(report, path, S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return nullptr;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) addLine(report, path, std::strerror(errno));
    return file;
}

bool closeDataFile(FILE* file, const char* path, std::string& report) {
    // A failed read leaves errno set; the reads after it (which fail alike) leave the same.
    int readError = std::ferror(file) ? errno : 0;
    // The read error is saved before this call because fclose may change errno.
    std::fclose(file);
    if (readError == 0) return true;
    addLine(report, path, std::strerror(readError));
    return false;
}
