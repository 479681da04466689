// A small tmpfs of the test's own, mounted over a folder (the test runs as root): a disk that
// fills up, or a folder nobody (root included) can write in once it is made read-only.
// Unmounted when the test ends. Not on Windows.
#pragma once

#include <string>

struct ScratchMount {
    std::string path;
    bool mounted = false;
    // Mounts a tmpfs of `bytes` at `folder` (made if missing); `mounted` tells whether it
    // worked (not as an ordinary user, nor in a container without the right).
    ScratchMount(const std::string& folder, unsigned long long bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // Fills the file system to its last byte with one file of that name.
    void fill(const std::string& name) const;
    // Remounts it read-only: from here on nothing can be made or removed in it.
    bool makeReadOnly() const;
};
