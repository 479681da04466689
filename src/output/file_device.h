// The file writers: each buffer the ring gives them is written at once and completed from
// within write (they have no thread), so a render runs as fast as the CPU allows.
#pragma once

#include <string>

#include "output/audio_device.h"

// The raw stream on standard output: the frames as 32-bit little-endian floats, no header.
// The open name is ignored.
extern const AudioDevice rawStdoutDevice;

#ifdef TICKPLAY_HAVE_SNDFILE
// open(name): the path of the file to create. WAV holds 32-bit float frames, FLAC 24-bit
// samples (clipped to full scale). A file that cannot be created is reported as
// "PATH: system error text".
extern const AudioDevice wavFileDevice;
extern const AudioDevice flacFileDevice;

// What the WAV and FLAC writers tag the files they open with: WAV in a LIST/INFO chunk of the
// header, FLAC as Vorbis comments. An empty text is left out.
struct FileTags {
    std::string title, artist, comment, album, trackNumber;
};

// A file writer opened by the output ring takes its tags from the ring's deviceContext (a
// FileTags, or null for none).
#endif
