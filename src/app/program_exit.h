// How both programs end: an exit status that tells the truth about standard output, and one
// line instead of an abort for an exception nothing caught.
#pragma once

#include <string>

// Writes the text to standard output and flushes it: 0, or 1 after "PROGRAM: standard
// output: REASON" (the reason of the write that failed, which a later flush no longer knows).
int writeStandardOutput(const char* program, const std::string& text);

// Flushes and closes standard output. When that fails (a full disk, /dev/full, a closed
// descriptor that was written to), reports "PROGRAM: standard output: REASON" and gives 1 if
// `status` was 0; otherwise gives `status` (a failure that already has its line keeps it).
int closeStandardOutput(const char* program, int status);

// For std::set_terminate: "PROGRAM: internal error: WHAT" on standard error, then status 1.
// `before` (when not null) runs first: the terminal view puts the terminal back.
[[noreturn]] void reportInternalError(const char* program, void (*before)() = nullptr);
