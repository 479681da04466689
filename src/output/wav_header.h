// The header of the float WAV files libsndfile writes, made plain for every reader.
#pragma once

// libsndfile writes float RF64 (and WAV turned from it) with an extensible format chunk, and
// a PEAK chunk that carries the time of writing. Some readers warn about any float format
// chunk that does not end in the 2-byte extension size (they look for it again after the
// extensible fields); and a time stamp makes two renders of one song differ. So, in the
// header of the closed file open at `fd`: the extensible float format chunk (40 bytes)
// becomes the plain one (format 3, extension size 0; 18 bytes) followed by a 14-byte JUNK
// chunk in the space it leaves, and the PEAK chunk becomes a JUNK chunk of zeros. The frames
// and every size stay where they are. False, with errno set, when the header cannot be read
// or written; a header of any other shape is left as it is.
bool plainFloatWavHeader(int fd);
