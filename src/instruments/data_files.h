// Where the instrument data files are looked up: "data" under the working directory unless
// the command line names another folder.
#pragma once

#include <string>

// The folder of the data files, without a trailing separator. Set once before start-up.
extern const char* dataDirectory;

// dataDirectory + "/" + name, e.g. "data/wavetable.dat".
std::string dataFilePath(const char* name);
