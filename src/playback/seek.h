// Exact seeking: the song's events replayed from tick 0 up to a position without rendering,
// each track's phase and remaining length moved on by exactly the arithmetic that rendering
// does, so that playing from the position gives the bytes a straight play gives there.
#pragma once

#include <cstdint>

#include "instruments/instruments.h"
#include "playback/sequencer.h"
#include "playback/voice.h"
#include "song/song.h"

// The phase after `count` frames of phase = phase + step, in double arithmetic as the
// renderers do it, in a few exact steps per power-of-two range of the phase rather than one
// addition per frame. A negative count counts as 0.
double advancePhase(double phase, double step, int64_t count);

// How many of the first `count` additions phase = phase + step each add exactly the same
// double d = (phase + step) - phase, so that after n of them the phase is phase + n * d, both
// operations exact: the additions up to the end of the phase's power-of-two range. 0 unless
// phase >= 0 and step > 0 are finite, and when the first addition is not such (a tie that
// rounds to even from an odd phase).
int64_t uniformAdditions(double phase, double step, int64_t count);

// What rendering frameCount frames does to a voice without adding anything to a buffer: the
// note sounds for min(frameCount, remaining) frames (none when that is below 1), its phase
// moves on once per frame, and remaining counts down by that minimum.
void advanceVoice(Voice& voice, int64_t frameCount);

// mixFrames without rendering: advanceVoice on every voice.
void advanceFrames(Voice voices[TrackCount], int64_t frameCount);

// Gives every voice its reset values, then plays the song silently from tick 0, following its
// loop jumps and counting them, up to `ticksPlayed` whole ticks (as --ticks counts them) and
// then frameOffset frames into the next tick (0 <= frameOffset < samplesPerTick; 0: at the
// tick boundary). Gives the state a straight play from the beginning has there, with runStart
// at ticksPlayed; the voices are left as it leaves them. No limit applies: a position past
// where --loops would stop gives a state that enterTick ends at once.
PlayState seekVoices(const Song& song, const Instruments& instruments, Voice voices[TrackCount],
                     uint32_t sampleRate, int64_t ticksPlayed, int32_t frameOffset = 0);

// The frame at a time (whole seconds and nanoseconds), rounded down; INT64_MAX past that.
int64_t frameAtTime(int64_t seconds, int32_t nanoseconds, uint32_t sampleRate);

// The whole ticks before frame framesPlayed (the tick that contains it); 0 when a tick has no
// frames.
int64_t ticksBeforeFrame(int64_t framesPlayed, int32_t samplesPerTick);
