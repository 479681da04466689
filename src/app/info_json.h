// --info --json: what --info prints, as one JSON object a program can read. The keys are a
// stable interface (doc/manual.md lists them); numbers are JSON numbers, a figure that does not
// exist (the loop of a song without one, the loudness of silence) is null.
#pragma once

#include <string>

#include "instruments/instruments.h"
#include "output/loudness_meter.h"
#include "song/song.h"

// The object of one song, loaded from `path` and played with the instruments, with the data
// folder's description; with the loudness figures when `loudness` is not null. No newline at
// the end.
std::string songInfoJson(const Song& song, const Instruments& instruments, const std::string& path,
                         const std::string& dataFolder, const LoudnessFigures* loudness);

// A JSON string literal of the text, quotes included.
std::string jsonString(const std::string& text);
