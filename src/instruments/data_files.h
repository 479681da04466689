// Where the instrument data files are looked up: "data" under the working directory unless
// the command line names another folder.
#pragma once

#include <cstdio>
#include <string>

// The folder of the data files, without a trailing separator. Set once before start-up.
extern const char* dataDirectory;

// dataDirectory + "/" + name, e.g. "data/wavetable.dat".
std::string dataFilePath(const char* name);

// Opens a data file for reading ("rb"). A path that cannot be opened is reported as the C
// library reports it ("data/fx96.pxt: No such file or directory"); a folder as "PATH: Is a
// directory" and anything else that is no regular file (a device, a FIFO) as "PATH: not a
// regular file", without opening it, so that nothing endless or blocking is ever read. Every
// report is one line on standard error and gives null.
FILE* openDataFile(const char* path);

// Closes a data file opened by openDataFile. When a read from it failed, reports the system's
// reason as "PATH: REASON" in one line and returns false: the caller then keeps nothing it
// read, as though the file were missing.
bool closeDataFile(FILE* file, const char* path);
