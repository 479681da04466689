/*
 * Mounts a size-limited tmpfs over a folder and detaches it on destruction; `mounted` records
 * whether that worked, and both the remount and the unmount depend on it.
 */
#include "support/scratch_mount_posix.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

ScratchMount::ScratchMount(const std::string& folder, unsigned long long bytes) : path(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
    // MNT_DETACH takes the mount out of the tree even while files in it are still open.
    if (mounted) umount2(path.c_str(), MNT_DETACH);
}

void ScratchMount::fill(const std::string& name) const {
    int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::vector<char> block(4096, 'x');
    // Whole blocks go in until none is accepted, then single bytes take up any remainder.
    while (write(fd, block.data(), block.size()) > 0) {}
    while (write(fd, block.data(), 1) > 0) {}
    close(fd);
}

bool ScratchMount::makeReadOnly() const {
    return mounted &&
           mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
