// Drawing the view: the screen's lines made from the PlayerView record in one function, and
// a painter that sends a terminal only the lines that changed, never past the last column or
// row, so the screen never scrolls.
#pragma once

#include <string>
#include <vector>

#include "view/player_view.h"

// The screen's lines for a terminal `width` columns wide (at most width - 1 characters each,
// plain ASCII): header, one row per track, the master meter and the keys.
std::vector<std::string> viewLines(const PlayerView& view, int width);

// The lines on the screen now. An empty painter (after a resize) redraws everything.
struct ScreenPainter {
    std::vector<std::string> shown;
    int width = 0;
    int height = 0;
};

// The escape sequences that bring the screen from what the painter shows to `lines` on a
// terminal of this size: each changed line is rewritten in place and cleared to its end;
// lines past the last row are left out.
std::string repaint(ScreenPainter& painter, const std::vector<std::string>& lines, int width,
                    int height);

// Note names as the song text writes them: key 46 is A4, 37 is C4.
std::string noteName(int key);
