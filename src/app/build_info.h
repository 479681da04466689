// What this build is, for --version: its version and what it was built with.
#pragma once

#include <string>

// The project's version and, in a build from a git checkout, where in the history it was
// built: "0.1.0 (git cb1f5c0)", "0.1.0 (git v0.1.0-3-g1234567-dirty)", or "0.1.0".
std::string versionText();

// The build's optional parts and the renderer's vector width, in one line:
// "built with: ALSA (audio device), libsndfile (WAV and FLAC output); renderer: AVX-512".
std::string featuresLine();
