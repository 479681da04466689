// Every file either program writes goes through here, so that a user's file is never lost:
// it is written under a temporary name beside the target, synced, then put in place by a
// rename (or a link, when the target was missing, so that a file that appeared meanwhile
// stays). An existing regular file is never truncated in place; on any failure it is left
// as it was and the temporary file is removed (a failed render keeps its frames under the
// temporary name instead, and says so). A target that is not a regular file (a device, a
// FIFO, a link to one) is written into as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PendingFile {
    std::string target;     // the file that gets replaced: the name given, or what its link names
    std::string temporary;  // where it is written; empty: straight into the target
    bool targetExisted = false;  // the target was there when the writing began
};

// Creates the file to write into: a new temporary beside the target when the target is
// missing or a regular file, else the target itself. Refuses a folder, a dangling symbolic
// link and (for a regular target) a folder it cannot make the temporary file in. Returns the
// open descriptor, or -1 with `problem` set to one line "NAME: reason".
int createPendingFile(const char* target, PendingFile& pending, std::string& problem);

// Syncs and closes the descriptor of a pending file; false with `problem` set when either
// fails.
bool closePendingFile(int fd, const PendingFile& pending, std::string& problem);

// Puts a finished render in place. A render that failed over an existing target leaves it
// alone and keeps what was written under the temporary name; one that failed over a missing
// target puts its frames in place. Reports in one line on standard error what it could not
// do or where a failed render's frames are; returns false when the file did not reach the
// target's name.
bool commitPendingFile(const PendingFile& pending, bool failed, int64_t framesWritten);

// Puts a whole file written under the temporary name (by another process, say) in place:
// synced, then renamed over the target that was there or linked in where there was none.
// False, with `problem` set to one line "NAME: reason", after removing the temporary file.
bool placePendingFile(const PendingFile& pending, std::string& problem);

// Removes the temporary file of a write that did not finish.
void discardPendingFile(const PendingFile& pending);

// Writes `size` bytes as the whole of the file `target`, by the rules above. False, with
// `problem` set to one line "NAME: reason", when the file could not be written; the old
// file is then as it was and no temporary file is left.
bool writeWholeFile(const char* target, const void* data, size_t size, std::string& problem);
