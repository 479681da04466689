// Reading back the WAV and FLAC files the program writes, through libsndfile.
#pragma once

#ifdef TICKPLAY_HAVE_SNDFILE
#include <sndfile.h>

#include <string>
#include <vector>

struct SoundFile {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// The whole file; fails the test when libsndfile cannot open it.
SoundFile readSoundFile(const std::string& path);
#endif
