// How both programs end: an exit status that tells the truth about standard output, and one
// line instead of an abort for an exception nothing caught.
#pragma once

// Flushes and closes standard output. When that fails (a full disk, /dev/full, a closed
// descriptor that was written to), reports "PROGRAM: standard output: REASON" and gives 1 if
// `status` was 0; otherwise gives `status` (a failure that already has its line keeps it).
int closeStandardOutput(const char* program, int status);

// For std::set_terminate: "PROGRAM: internal error: WHAT" on standard error, then status 1.
// `before` (when not null) runs first: the terminal view puts the terminal back.
[[noreturn]] void reportInternalError(const char* program, void (*before)() = nullptr);
