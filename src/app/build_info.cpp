#include "app/build_info.h"

// Written at build time by cmake/version.cmake: TICKPLAY_GIT_DESCRIBE, empty outside a git
// checkout. Only this file includes it, so a new commit rebuilds this file alone.
#include "tickplay_version.h"

#include "playback/voice_renderer.h"

std::string versionText() {
    std::string text = TICKPLAY_VERSION;
    if (*TICKPLAY_GIT_DESCRIBE) text += std::string(" (git ") + TICKPLAY_GIT_DESCRIBE + ")";
    return text;
}

std::string featuresLine() {
    std::string line = "built with:";
#if defined(TICKPLAY_HAVE_ALSA)
    line += " ALSA (audio device)";
#elif defined(_WIN32)
    line += " waveOut (audio device)";
#else
    line += " no audio device";
#endif
#ifdef TICKPLAY_HAVE_SNDFILE
    line += ", libsndfile (WAV and FLAC output)";
#else
    line += "; without libsndfile: raw output only";
#endif
    // Picked at start-up from what this processor has.
    VectorWidth width = selectedVectorWidth();
    line += std::string("; renderer: ") +
            (width == VectorWidth::Baseline ? "baseline vector width" : vectorWidthName(width));
    return line;
}
