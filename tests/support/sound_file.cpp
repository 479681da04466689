/*
 * Decodes a whole sound file into floats through libsndfile, turning trouble into test failures.
 */
#include "support/sound_file.h"

#ifdef TICKPLAY_HAVE_SNDFILE
#include <gtest/gtest.h>

SoundFile readSoundFile(const std::string& path) {
    SoundFile f;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &f.info);
    if (!file) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return f;
    }
    // A frame holds one sample per channel: 100 stereo frames need 200 floats.
    f.samples.resize(static_cast<size_t>(f.info.frames * f.info.channels));
    EXPECT_EQ(sf_readf_float(file, f.samples.data(), f.info.frames), f.info.frames);
    sf_close(file);
    return f;
}
#endif
