// Whether a file read as a binary song is likely to be one. The binary form has no magic
// number, so any file plays; a file that is surely something else (a text, a picture, a
// module of another kind) is told by a header far outside what a song has:
// - its note counts call for more than twice the bytes the file has (a song's file holds
//   its notes), and at the same time
// - at least three of these four: a tick longer than 10 s, a loop start or a loop end beyond
//   16777216 ticks either way (46 hours of 10 ms ticks), a track of more than 4096 notes.
// The text form is never questioned: it has directives.
#pragma once

#include <string>

constexpr int MaxLikelyTickMilliseconds = 10000;
constexpr long long MaxLikelyLoopTick = 16777216;
constexpr int MaxLikelyTrackNotes = 4096;
constexpr int UnlikelySongSigns = 3;  // of the four above, needed at once

// Why the bytes of a whole file do not look like a song ("" when they do, when they are the
// text form, or when they are too short to load at all), in a few words for the warning
// "tickplay: FILE does not look like a song (REASON)".
std::string unlikelySongReason(const std::string& bytes);
