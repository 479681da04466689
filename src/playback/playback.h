// A playback: one song played with one set of instruments and settings, as a value. It holds
// the song (read only, shared), the instruments (read only, shared), a voice per track, where
// the play is, the de-click state and the settings, and it is moved on only by renderPiece /
// render (which give its frames) and by apply (which carries out a command: a seek, a new
// setting, a new song). Nothing here reads or writes anything outside the value: any number
// of playbacks may run at once, each on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "instruments/instruments.h"
#include "playback/declick.h"
#include "playback/sequencer.h"
#include "playback/voice.h"
#include "playback/voice_renderer.h"
#include "song/song.h"

struct MixTeam;  // playback/parallel_mix.h
struct MixTeamStop {
    void operator()(MixTeam* team) const;
};

// What the settings add; at these defaults nothing is done and no byte changes.
struct PlaySettings {
    PlayLimits limits;                     // where the play ends (the fade-out comes after)
    int64_t fadeFrames = 0;                // past the limit, play on this many frames fading to 0
    float gain = 1.0f;                     // the master gain factor (gainFactor); 1: not applied
    uint32_t muteMask = 0;                 // bit t: track t adds nothing (its notes run on)
    int32_t declickFrames = 0;             // de-click ramp in frames; 0: off
    int threads = 1;                       // threads that render the voices (the same bytes)
    VoiceRenderer renderer = renderVoice;  // renderVoiceReference to check renderVoice against
};

struct Playback {
    std::shared_ptr<const Song> song;
    std::shared_ptr<const Instruments> instruments;
    uint32_t sampleRate = 48000;
    Voice voices[TrackCount];
    PlayState state;
    bool tickEntered = false;  // the tick at hand is entered (jump and limits behind it)
    bool ended = false;        // the limits (and the fade after them) are reached
    DeclickState declick;      // in use while settings.declickFrames > 0
    PlaySettings settings;
    std::unique_ptr<MixTeam, MixTeamStop> team;  // settings.threads > 1, when it could start
    TickBuffer scratch;        // what seeks render and drop
};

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
struct Renderer { VoiceRenderer renderer; };
// Puts a new song in place at the ticks played so far (a part-played tick starts again from
// its beginning): from there on it sounds as a play of the new song from its beginning does,
// the limits counted as before. With de-click on, the new song's de-click state is the one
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

// The lower steps, for the seeks (playback/seek.h) and the tests.

// Applies every track's event at exactly the tick at hand to its voice, de-click before it
// when on.
void applyTickEvents(Playback& playback);

// Renders the next frameCount frames of every voice, 0 to 15, into the buffer without
// applying events, each note for at most its remaining frames, and counts remaining down (a
// tick may be rendered in parts, with the same bytes). Muted tracks add nothing: their notes
// run on exactly as if rendered. The team is used with renderVoice, no de-click and no mute.
void mixFrames(Playback& playback, float* buffer, int32_t frameCount);
