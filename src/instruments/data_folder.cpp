#include "instruments/data_folder.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Anything of that name, even a file or a dangling link: reading "data/..." then fails just
// as it always did.
bool existsHere(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The path without ".." and, where the system can, without links, for messages people read.
std::string tidy(const fs::path& path) {
#ifndef _WIN32
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (!error) return real.string();
#endif
    return path.lexically_normal().string();
}

// On Windows the installed data/ sits beside the program, where a build folder has its link
// to the source tree's: that one stays the build folder's.
bool isWindowsBuildFolder([[maybe_unused]] const fs::path& bin) {
#ifdef _WIN32
    return existsHere(bin / "CMakeCache.txt");
#else
    return false;
#endif
}

}  // namespace

std::string executablePath() {
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (n == 0 || n == sizeof buffer / sizeof buffer[0]) return {};
    try {
        return fs::path(std::wstring(buffer, n)).string();
    } catch (const std::exception&) {  // a name the narrow code page cannot spell
        return {};
    }
#else
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<size_t>(n));
#endif
}

DataFolder findDataFolder(const char* commandLine, const std::string& executable) {
    DataFolder folder;
    if (commandLine) {
        folder.path = commandLine;
        folder.place = DataPlace::CommandLine;
        return folder;
    }
    folder.path = "data";
    if (!executable.empty()) {
        fs::path bin = fs::path(executable).parent_path();
#ifdef _WIN32
        folder.installed = (bin / "data").string();  // the installer's and the zip's layout
#else
        folder.installed = (bin.parent_path() / "share" / "tickplay" / "data").string();
#endif
    }
    if (existsHere("data")) {
        folder.place = DataPlace::WorkingDirectory;
        return folder;
    }
    if (executable.empty()) return folder;
    fs::path bin = fs::path(executable).parent_path();
    if (isFolder(folder.installed) && !isWindowsBuildFolder(bin)) {
        folder.path = tidy(folder.installed);
        folder.place = DataPlace::Installed;
    } else {
        // The build folder is the program's own folder (tickplay) or the one above it (a
        // tool in build/tools).
        for (const fs::path& build : {bin, bin.parent_path()}) {
            if (existsHere(build / "CMakeCache.txt") && isFolder(build / "data")) {
                folder.path = tidy(build / "data");
                folder.place = DataPlace::BuildFolder;
                break;
            }
        }
    }
    return folder;
}

std::string describeDataFolder(const DataFolder& folder) {
    const char* why = "";
    switch (folder.place) {
        case DataPlace::CommandLine: why = "named by --data"; break;
        case DataPlace::WorkingDirectory: why = "in the current directory"; break;
        case DataPlace::Installed: why = "installed with the program"; break;
        case DataPlace::BuildFolder: why = "the source tree's, for this build folder"; break;
        case DataPlace::NotFound: why = "not found"; break;
    }
    return "data folder: " + folder.path + " (" + why + ")";
}

std::string noDataFolderLine(const DataFolder& folder) {
    std::string line = "tickplay: no data folder: neither data in the current directory";
    line += folder.installed.empty() ? std::string(" nor the installed data")
                                     : " nor " + tidy(folder.installed);
    return line + " exists";
}
