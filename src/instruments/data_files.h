// Where the instrument data files are looked up and how they are opened. Every problem with a
// file is one line added to a report (the instruments' warnings), never written anywhere here.
#pragma once

#include <cstdio>
#include <string>

// directory + "/" + name, e.g. "data/wavetable.dat".
std::string dataFilePath(const std::string& directory, const char* name);

// Opens a data file for reading ("rb"). A path that cannot be opened is reported as the C
// library reports it ("data/fx96.pxt: No such file or directory"); a folder as "PATH: Is a
// directory" and anything else that is no regular file (a device, a FIFO) as "PATH: not a
// regular file", without opening it, so that nothing endless or blocking is ever read. Every
// report is one line, with its newline, added to `report`, and gives null.
FILE* openDataFile(const char* path, std::string& report);

// Closes a data file opened by openDataFile. When a read from it failed, adds the system's
// reason as "PATH: REASON" in one line to `report` and returns false: the caller then keeps
// nothing it read, as though the file were missing.
bool closeDataFile(FILE* file, const char* path, std::string& report);
