// What the fuzz targets do with one input, shared with the regression test that replays every
// saved input on each build. Each function checks what must hold for any input and aborts when
// it does not; it returns -1 for an input it skips (libFuzzer then keeps it out of the corpus).
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes as a song file: read, then 64 ticks played through the sequencer, the renderer
// and the output ring into a writer that discards the frames; a seek to tick 64 must leave
// every track as the play did.
int fuzzSongFile(const uint8_t* data, size_t size);

// The bytes as an effect description: read into four channels and synthesized into a slot.
int fuzzEffectDescription(const uint8_t* data, size_t size);

// The bytes as the waveform bank file.
int fuzzWaveformBank(const uint8_t* data, size_t size);

// The bytes as one sounding voice (phase, step, pan, volume, frame count, source samples):
// the program's renderer must give the bytes of the plain reference renderer.
int fuzzRenderer(const uint8_t* data, size_t size);

// The bytes as the text form of a song: when they read as a song, printing it and reading the
// print again gives the same image, and so does its binary file read back; its normal form is
// the same song and formats to itself.
int fuzzSongText(const uint8_t* data, size_t size);

// The bytes as a MIDI file: when it reads, its import (on the grid the first byte picks) is a
// text that reads as a song, and that song's export reads back and imports again.
int fuzzMidiImport(const uint8_t* data, size_t size);

// The bytes as a command line, words split at NUL bytes: the whole program runs with it, in a
// scratch folder of its own, and must end with status 0, 1 or 2. See harness.cpp for how its
// runs are kept bounded.
int fuzzCommandLine(const uint8_t* data, size_t size);

// The bytes as a script of C library calls (set, render, seek, meters, info) over a song
// opened from the bytes after it, the header's promises checked after each; at the end a seek
// must give the bytes of a straight render. Only where the library is built (Linux).
int fuzzApiCalls(const uint8_t* data, size_t size);
