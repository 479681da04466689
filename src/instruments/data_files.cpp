#include "instruments/data_files.h"

const char* dataDirectory = "data";

std::string dataFilePath(const char* name) {
    std::string path = dataDirectory;
    path += '/';
    path += name;
    return path;
}
