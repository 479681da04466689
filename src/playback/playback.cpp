// The playback value's steps: a tick's events on the voices, and the voices mixed.
#include "playback/playback.h"

#include <algorithm>

#include "playback/parallel_mix.h"
#include "playback/seek.h"

void MixTeamStop::operator()(MixTeam* team) const { stopMixTeam(team); }

namespace {

// The renderer gets a voice alone, so the settings' bank goes with each track's voice before
// a tick's events and before its frames (a seek makes the voices afresh); the de-click's
// fading voices are copies of them, and carry it too.
void giveBandLimitedBank(Playback& playback) {
    const BandLimitedBank* bank = playback.settings.bandLimited.get();
    for (Voice& voice : playback.voices) voice.bandLimited = bank;
}

}  // namespace

void applyTickEvents(Playback& playback) {
    giveBandLimitedBank(playback);
    const Song& song = *playback.song;
    const PlayState& state = playback.state;
    DeclickState* declick = playback.settings.declickFrames > 0 ? &playback.declick : nullptr;
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        Voice& voice = playback.voices[t];
        if (const NoteEvent* event = findEvent(track, state.tick)) {
            if (declick) declickBeforeEvent(*declick, t, voice, *event);
            applyEvent(voice, track, t, *event, *playback.instruments, state.samplesPerTick,
                       state.sampleDuration);
        }
    }
}

void mixFrames(Playback& playback, float* buffer, int32_t frameCount) {
    const VoiceRenderer renderer = playback.settings.renderer;
    const uint32_t silentTracks = playback.settings.muteMask;
    DeclickState* declick = playback.settings.declickFrames > 0 ? &playback.declick : nullptr;
    giveBandLimitedBank(playback);
    if (playback.team && renderer == renderVoice) {
        mixFramesOnTeam(playback.voices, buffer, frameCount, *playback.team, silentTracks, declick);
        return;
    }
    for (int t = 0; t < TrackCount; ++t) {
        Voice& voice = playback.voices[t];
        if (silentTracks & (1u << t)) {
            advanceVoice(voice, frameCount);  // as rendered, but adding nothing
            continue;
        }
        int32_t count = std::min(frameCount, voice.remaining);
        double phase = voice.phase;
        int32_t before = voice.remaining;
        if (count >= 1) renderer(voice, buffer, count);
        voice.remaining -= count;
        if (declick)
            declickAfterTrack(*declick, t, voice, phase, before, count, buffer, frameCount,
                              renderer);
    }
}
