// Drawing the view: the screen's lines made from the PlayerView record in one function, and
// a painter that sends a terminal only the lines that changed, never past the last column or
// row, so the screen never scrolls.
#pragma once

#include <string>
#include <vector>

#include "view/player_view.h"

// The smallest window that gets the view; a smaller one gets the status line alone.
constexpr int MinViewWidth = 20;
constexpr int MinViewHeight = 5;

// The screen's lines for a terminal of this size (at most width - 1 characters each, at most
// `height` lines, plain ASCII): header, the tracks, the master meter, the keys and the
// notices. When not every line fits, the header, the master meter and one line of keys stay,
// and the track list shows a window of rows that holds the chosen track. Below the smallest
// size, one status line. The help and information screens show their text instead.
std::vector<std::string> viewLines(const PlayerView& view, int width, int height);

// One line that says where the play is (the status line of a small window, and of a terminal
// that cannot move its cursor).
std::string statusText(const PlayerView& view);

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
