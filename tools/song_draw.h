// `tickplay-song draw`: a song as a piano roll in SVG. Time runs across (bars and beats when
// the text gives a tempo, ticks otherwise, the loop marked), one lane per track that holds
// anything, melodic notes as bars at their pitch for as long as they sound (a row a key, key
// names at every C and the lane's ends), drum notes as marks at their key, the volume as
// opacity (the track's loudest note fully opaque, a volume of 0 or none set yet at a fifth,
// a change while a note sounds a step in it), a legend under the lanes and a hover text on
// every note. Its size is a view box only, so it scales to the window that shows it.
#pragma once

#include <string>

#include "instruments/instruments.h"
#include "song/song_text.h"

// How wide a tick is drawn: 1600 px spread over the song, between 1 and 8 px a tick, so the
// picture is about 1600 px wide up to 1600 ticks and grows by a pixel a tick beyond.
double pixelsPerTick(int64_t ticks);

// What plays a track: "waveform N", or the drum's name from the text form's list.
std::string instrumentName(const SongImage& image, int track);

// The SVG document. `lines` (null for a binary song) gives the tempo and the track names (the
// comment on each track line); `title` is put at the top. The instruments give the lengths
// of drum and short notes.
std::string songSvg(const SongImage& image, const SongTextLines* lines, const std::string& title,
                    const Instruments& instruments);

// A web page for sharing: the title, the SVG document `svg` (as songSvg makes it) and a
// legend in words.
std::string songPage(const std::string& svg, const std::string& title);
