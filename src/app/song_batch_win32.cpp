#include <cstdio>

#include "app/song_batch.h"

// One song a run on Windows: a folder render and --json of several songs are refused.
bool isSongBatch(const Options& options) {
    return options.info && options.json && options.songCount > 1;
}

std::vector<std::string> batchSongs(const Options& options) {
    return std::vector<std::string>(options.songs, options.songs + options.songCount);
}

int runSongBatch(const Options&, char**) {
    std::fprintf(stderr, "tickplay: this build renders one song a run\n");
    return 2;
}
