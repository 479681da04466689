#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
    // A random name, taken only if nobody has it yet (create_directory fails on an existing one).
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "tickplay-test-%016llx",
                      static_cast<unsigned long long>(random()));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path = (base / name).generic_string();
            return;
        }
    }
    // Never an empty path: a test would then write its files from the root of the file system
    // (a full disk once made a set-up test put its stand-ins for dpkg and apt-get in /bin).
    throw std::runtime_error("cannot create a temporary folder in " + base.generic_string());
}

TempDir::~TempDir() {
    // The error code overload reports failures without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> temporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.path().filename().string().find(".tickplay-") != std::string::npos)
            found.push_back(std::filesystem::relative(entry.path(), folder).string());
    return found;
}
