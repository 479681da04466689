// Renders people can use as they are: the checks made before a render starts (the command
// line's combinations, a terminal, a file already there, a render that would run away) and
// the words for how a render went.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "output/loudness_meter.h"
#include "song/song.h"

constexpr uint32_t RenderRate = 48000;

// What a render plays given none of --ticks, --loops and --fade: the song to the end of its
// second pass, then 10 s more under a fade-out.
constexpr int DefaultRenderPasses = 2;
constexpr double DefaultFadeSeconds = 10;
// The de-click ramp of a WAV or FLAC render given no --declick.
constexpr double DefaultFileDeclickMs = 2;

// Combinations the new options cannot take, each reported in one line. False: exit 2.
bool renderOptionsFit(const Options& options);

// With --stems: true, after one line, when the name of the mix or of a stem of this song is a
// symbolic link, or (without --force) when the mix, a stem of this song or one of an earlier
// render (earlierStems) is there already.
bool refuseExistingStems(const Options& options, const Song& song);

// The stems of earlier renders in DIR: its regular files named "NN-*.wav", but those in `keep`.
std::vector<std::string> earlierStems(const std::string& dir, const std::vector<std::string>& keep);

// A render that would do harm, refused in one line before anything is read: raw frames to a
// terminal, or an output file (or stem) that exists without --force. Gives the exit status
// (1), or 0 to go on.
int refuseUnsafeOutput(const Options& options);

// True, after one line that says how long the render would be and how to have it anyway,
// when a render whose length --ticks does not set would last longer than 2 hours. `ticks`
// is what playbackTicks gives (-1: it never ends).
bool refuseRunawayRender(const Options& options, const Song& song, int64_t ticks,
                         int64_t extraFrames);

// The loudness figures, one per line, on standard output.
void printLoudness(const LoudnessFigures& figures);

// The gain that brings a measured render to `target` LUFS without letting its true peak
// pass -1 dBTP; 0 for silence.
double normalizingGain(const LoudnessFigures& measured, double target);

// True, after one line saying why, when a render that sounds has no integrated loudness to
// normalize: it is shorter than the 400 ms loudness is measured over, or quieter than
// -70 LUFS throughout.
bool refuseUnmeasurable(const LoudnessFigures& measured);

// "tickplay: measured -16.2 LUFS, true peak -3.1 dBTP: gain -6.8 dB for -23 LUFS".
void reportNormalizing(const LoudnessFigures& measured, double target, double gain);

// The one line on samples a 24-bit file clipped: how many, and the peak.
struct SignalStats;
void reportClipping(const char* path, const SignalStats& stats);

// The name ends in .flac (any case).
bool isFlacName(const char* name);

// A track's name in the song, or else its kind and instrument ("melodic-53", "drums-kick").
std::string stemTitle(const Song& song, int track);

// The file name of a track's stem: "NN-NAME.wav", NN the track's number from 01 and NAME its
// stemTitle, at most 100 bytes of it, the characters a file name cannot hold on Linux or
// Windows as '-' ("05-lead.wav", "01-melodic-53.wav", "09-drums-kick.wav").
std::string stemFileName(const Song& song, int track);

// Where --stems DIR puts the mix: DIR.wav, beside the folder, so that importing the folder
// does not bring the mix along. "" when DIR has no name of its own (the root).
std::string stemMixPath(const std::string& dir);

// Makes the folder (one level) unless it is there; false after a line saying why not
// ("PATH: not a folder" for anything else of that name).
bool makeFolder(const std::string& path);

// "tickplay: interrupted after TICKS ticks (SECONDS s)", and the exit status for the signal.
int reportInterrupted(int signal, int64_t ticks, int64_t frames);
