// Where start-up reads the instrument data files when the command line names no folder:
// "data" under the working directory when anything of that name is there (the original
// place, with its messages); else the data installed with the program, share/tickplay/data
// beside the executable's bin/ (so a moved prefix still works), or on Windows data/ beside
// the executable itself (a build folder's data/ is not taken for that); else, for a program run from
// its build folder (or a tool run from a folder of it), the source tree's data/ (CMake leaves
// a link "data" there).
#pragma once

#include <string>

enum class DataPlace {
    CommandLine,       // --data DIR, taken as it is
    WorkingDirectory,  // ./data
    Installed,         // PREFIX/share/tickplay/data beside PREFIX/bin; Windows: data beside the .exe
    BuildFolder,       // the source tree's data, from a build folder
    NotFound           // none of them: "data", so that each file is reported as missing
};

struct DataFolder {
    std::string path;  // the folder the data file paths start with
    DataPlace place = DataPlace::NotFound;
    std::string installed;  // where the installed data would be; empty when unknown
};

// The folder to read: `commandLine` (--data, or null) wins; `executable` is the program's
// own path (empty when unknown).
DataFolder findDataFolder(const char* commandLine, const std::string& executable);

// The path of the running program, absolute; empty when the system does not say.
std::string executablePath();

// One line for --info, --version and --verbose: "data folder: PATH (WHY)".
std::string describeDataFolder(const DataFolder& folder);

// The line start-up writes on standard error when no folder is found at all, before the
// lines of the files that are missing.
std::string noDataFolderLine(const DataFolder& folder);
