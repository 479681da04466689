// The bundled instruments for tests that play real songs: the waveform bank and the drum kit
// of the source tree's data folder, loaded into the program's globals and cleared again.
#pragma once

// Loads data/wavetable.dat and synthesizes the drum slots from data/fx*.pxt (slots emptied
// first, so that it can run more than once in a test program).
void loadBundledInstruments();

// Zeroes the waveform bank and empties every drum slot.
void clearInstruments();
