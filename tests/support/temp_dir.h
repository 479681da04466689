// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Every file under `folder` whose name says it is a temporary file of the programs (a render's
// or the song tool's, ".tickplay-" in its name), relative to the folder.
std::vector<std::string> temporaryFiles(const std::string& folder);
