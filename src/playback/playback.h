// A playback: one song played with one set of instruments and settings, as a value. It holds
// the song (read only, shared), the instruments (read only, shared), a voice per track, where
// the play is, the de-click state and the settings. It is moved on only by the functions of
// playback/render.h: renderPiece / render (which give its frames) and apply (which carries out
// a command: a seek, a new setting, a new song); here are the steps they and the seeks are
// made of. Nothing here reads or writes anything outside the value: any number of playbacks
// may run at once, each on one thread at a time.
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
    // --quality high: the copies renderVoiceBandLimited reads, made of this playback's waves.
    std::shared_ptr<const BandLimitedBank> bandLimited = nullptr;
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

// Applies every track's event at exactly the tick at hand to its voice, de-click before it
// when on. This and mixFrames first give every voice the settings' band-limited bank.
void applyTickEvents(Playback& playback);

// Renders the next frameCount frames of every voice, 0 to 15, into the buffer without
// applying events, each note for at most its remaining frames, and counts remaining down (a
// tick may be rendered in parts, with the same bytes). Muted tracks add nothing: their notes
// run on exactly as if rendered. With a team (and renderVoice) the voices are rendered on its
// threads.
void mixFrames(Playback& playback, float* buffer, int32_t frameCount);
