// Files are rendered under a temporary name beside the target and put in place when the
// render ends, so the target's name never holds a half-written file and two renders to one
// name never write into the same file. Used by the WAV and FLAC writers.
#pragma once

#include <cstdint>
#include <string>

struct PendingFile {
    std::string target;     // the name the user gave
    std::string temporary;  // where it is written; empty: straight into the target
    bool targetExisted = false;  // the target was there when the render began
};

// Creates the file to render into: a new temporary beside the target when the target is
// missing or a regular file, else (a device, a FIFO, a link to one) the target itself, as it
// is. Returns the open descriptor, or -1 with errno set (EISDIR for a folder).
int createPendingFile(const char* target, PendingFile& pending);

// Puts the finished file in place: a target that was missing is linked in only if it is
// still missing (another render that finished first is not overwritten); one that was there
// is replaced. A render that failed over an existing target leaves it alone and keeps what
// was written under the temporary name. Reports in one line on standard error what it could
// not do or where a failed render's frames are; returns false when the file did not reach
// the target's name.
bool commitPendingFile(const PendingFile& pending, bool failed, int64_t framesWritten);

// Removes the temporary file of a render that never started.
void discardPendingFile(const PendingFile& pending);
