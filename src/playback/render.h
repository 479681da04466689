// Rendering a playback and carrying out commands on it: the only ways a playback moves on.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "instruments/instruments.h"
#include "playback/playback.h"
#include "playback/voice_renderer.h"
#include "song/song.h"

// A playback of the song from its beginning with the default settings.
Playback makePlayback(std::shared_ptr<const Song> song,
                      std::shared_ptr<const Instruments> instruments, uint32_t sampleRate = 48000);

// One step of rendering. At a tick boundary the step enters the next tick (the limits, the
// loop jump, the fade's start) and renders nothing: tickStarted tells the caller, who may
// show the tick, and `tick` and `elapsed` say which tick it is and its first frame. Otherwise
// it renders up to maxFrames frames of the tick at hand (its events applied first when none
// of it is played) into `out` (2 floats a frame; it need not be cleared), the fade and the
// gain applied, and gives how many it wrote. `ended` once the limits (and the fade) are
// reached; every later step then renders nothing. A tick of a negative length throws
// std::bad_alloc when it is rendered (after its start was given).
struct Piece {
    int32_t frames = 0;
    bool tickStarted = false;
    bool ended = false;
    int32_t tick = 0;
    int64_t elapsed = 0;
};
Piece renderPiece(Playback& playback, float* out, int32_t maxFrames);

// The frames of the tick at hand still to render (the most the next step can give).
int32_t framesLeftInTick(const Playback& playback);

// The next step is a tick's start: nothing of the tick at hand is played, it is not entered,
// and the play is neither fading nor over. Where a new song can be put in place whole.
bool atTickBoundary(const Playback& playback);

// Renders up to `frames` frames into `out` (interleaved stereo), stepping through ticks, and
// gives how many it wrote: fewer only at the end set by the limits. A song whose ticks have
// no frames (or a negative count of them) renders nothing at all: 0, the playback unchanged.
int64_t render(Playback& playback, int64_t frames, float* out);

// Frames since the song's beginning: rendered, or sought to.
int64_t playbackPosition(const Playback& playback);

// The frames a playback of the song renders from its beginning to its end with the current
// settings (the limits, then the fade); -1 when it never ends. Frames left from the position:
// length - position.
int64_t playbackLength(const Playback& playback);

// The commands.
namespace command {
// Seeks exactly: what is rendered after it equals frames `frame`... of a straight render
// with the same settings (from the song's beginning), de-click and the fade included.
struct SeekToFrame { int64_t frame; };
// Seeks to a tick boundary: `ticks` whole ticks played since the beginning (as --ticks counts
// them), which a frame cannot name when the ticks have no frames.
struct SeekToTicks { int64_t ticks; };
struct Mute { uint32_t mask; };     // bit t silences track t; its notes run on unheard
struct Gain { float factor; };      // the master gain factor; 1 leaves every byte as it is
// The tick limit, counted from the position where it is given (whole ticks); negative: none.
struct TickLimit { int64_t ticks; };
struct LoopLimit { int64_t loops; };  // 0: none
struct Fade { int64_t frames; };      // frames of fade-out past the limit; 0: none
// The de-click ramp in frames (0: off); the de-click state starts afresh (nothing fading).
struct Declick { int32_t frames; };
struct Threads { int threads; };      // below 2: the calling thread alone
// The voice renderer, and the band-limited bank of the playback's waves that
// renderVoiceBandLimited reads (null for the others).
struct Renderer {
    VoiceRenderer renderer;
    std::shared_ptr<const BandLimitedBank> bandLimited = nullptr;
};
// Puts a new song in place where the play is: the ticks played so far and, inside a tick that
// the new song plays as long, the frames played of it (otherwise that tick starts again). From
// there on it sounds as a play of the new song from its beginning does, the limits counted as
// before. With de-click on, the new song's de-click state is the one
// a straight play of it has there, and each voice that the new song changes crossfades over
// the ramp from the old note to the new one.
struct ReplaceSong { std::shared_ptr<const Song> song; };
}  // namespace command

using PlayCommand = std::variant<command::SeekToFrame, command::SeekToTicks, command::Mute,
                                 command::Gain, command::TickLimit, command::LoopLimit,
                                 command::Fade, command::Declick, command::Threads,
                                 command::Renderer, command::ReplaceSong>;

// Carries out the command. False, changing nothing, for a value it cannot take: a negative
// seek, a negative fade, loop limit or de-click ramp, a null song.
bool apply(Playback& playback, const PlayCommand& command);

// Puts the settings' renderer, de-click, mute, gain, fade and threads on the playback, as
// their commands do (not its limits, which count from where they are given).
void applySettings(Playback& playback, const PlaySettings& settings);

// The seeks the commands are made of (and the tests use).

// The voices and the state put where a straight play from the beginning has them after
// `ticksPlayed` whole ticks and frameOffset frames (seekVoices, playback/seek.h), with runStart
// at ticksPlayed, not fading, not ended. The de-click state is left as it is.
void seekToTick(Playback& playback, int64_t ticksPlayed, int32_t frameOffset = 0);

// The same for a playback that de-clicks, at a tick boundary: its de-click state made afresh,
// the seek stops a ramp and a tick short of the target, and the ticks from there are mixed
// with de-click into a scratch buffer, so that the fading voices and rises at the target, and
// the state, are the ones a straight play has there.
void seekToTickDeclicked(Playback& playback, int64_t ticksPlayed);

// seekToTick for a position in frames played since the beginning (elapsedSamples): tick
// framesPlayed / samplesPerTick, frame framesPlayed % samplesPerTick into it. With ticks of
// no frames (a 0 ms tick) the position is tick 0.
void seekToFrame(Playback& playback, int64_t framesPlayed);
