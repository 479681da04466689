// Several songs in one run: `--output DIR/` renders each song (or each song in a folder) to
// DIR/NAME.EXT, and `--info --json` with several prints an array of their objects. Each song
// is a run of this program of its own, as many at a time as there are cores, so that a song's
// failure, its checks (the runaway refusal) and its interrupt stay its own.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"

// True when the command line asks for more than one song's run: --output names a folder (it
// ends in '/' or is one), or --info --json is given several songs or a folder.
bool isSongBatch(const Options& options);

// The songs of the command line: every SONG argument as it is, and for a folder, the files in
// it (not its subfolders) that are songs by name (*.song) or by content (a text), by name.
std::vector<std::string> batchSongs(const Options& options);

// Runs the batch; gives the exit status (1 when any song failed, after the summary).
int runSongBatch(const Options& options, char** argv);
