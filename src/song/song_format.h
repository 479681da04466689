// The normal form of a song's text: what `tickplay-song text` prints for a text. The song is
// the same (records from the parsed song, in their order, ticks written in full); comments and
// the order of the lines are kept; blanks are made regular.
#pragma once

#include <string>

#include "song/song_text.h"

// The text in its normal form. `image` and `lines` are what parseSongText made of `text`.
std::string formattedSongText(const std::string& text, const SongImage& image, const SongTextLines& lines);
