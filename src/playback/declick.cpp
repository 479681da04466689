#include "playback/declick.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;

// The rise of frame k of a ramp of n frames: from just above 0 to just below 1; the fall is
// 1 - rise, so in a crossfade the two shares add up to 1.
float rise(int32_t k, int32_t n) {
    return static_cast<float>(0.5 * (1.0 - std::cos(Pi * (k + 1.0) / (n + 1.0))));
}

// Renders `frames` frames of the voice (which moves on) into the scratch buffer and adds
// each one times share(rampFrame + i) into `to`, or, when the state records, keeps those
// products as a run of the track.
template <typename Share>
void addShaped(DeclickState& state, int index, Voice& voice, float* to, int32_t frames,
               int32_t rampFrame, VoiceRenderer renderer, Share share) {
    float* scratch = state.scratch.data();
    std::memset(scratch, 0, 2 * static_cast<size_t>(frames) * sizeof(float));
    renderer(voice, scratch, frames);
    DeclickRecord& record = state.record;
    if (record.on) {
        float* terms = record.storage.data() +
                       static_cast<size_t>(record.count) * 2 * state.rampFrames;
        for (int32_t i = 0; i < frames; ++i) {
            float s = share(rampFrame + i);
            terms[2 * i] = scratch[2 * i] * s;
            terms[2 * i + 1] = scratch[2 * i + 1] * s;
        }
        record.runs[record.count++] = {index, static_cast<int32_t>((to - record.buffer) / 2),
                                       frames, terms};
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        float s = share(rampFrame + i);
        to[2 * i] += scratch[2 * i] * s;
        to[2 * i + 1] += scratch[2 * i + 1] * s;
    }
}

// Adds what is due in this tick of the track's fading voice, from its offset on.
void addFading(DeclickState& state, int index, float* buffer, int32_t samplesPerTick,
               VoiceRenderer renderer) {
    FadingVoice& f = state.fading[index];
    if (f.done >= f.length || f.offset >= samplesPerTick) return;
    int32_t frames = std::min(samplesPerTick - f.offset, f.length - f.done);
    int32_t n = f.length;
    addShaped(state, index, f.voice, buffer + 2 * static_cast<size_t>(f.offset), frames, f.done,
              renderer, [n](int32_t k) { return 1.0f - rise(k, n); });
    f.done += frames;
    f.offset = 0;
}

bool sounds(const Voice& voice) {
    return voice.remaining > 0 && voice.source && voice.sourceLength > 0;
}

void startFading(DeclickState& state, int index, const Voice& track, int32_t offset) {
    FadingVoice& f = state.fading[index];
    f.voice = track;
    f.done = 0;
    f.offset = offset;
    // A drum sample read past its end would wrap to its start: fade only what is left of it.
    f.length = isMelodicTrack(index) ? state.rampFrames
                                     : std::min(state.rampFrames, std::max(track.remaining, 0));
}

}  // namespace

DeclickState makeDeclick(int32_t rampFrames) {
    DeclickState state;
    state.rampFrames = std::max(rampFrames, 1);
    state.scratch.assign(2 * static_cast<size_t>(state.rampFrames), 0.0f);
    state.record.storage.assign(
        static_cast<size_t>(DeclickRecord::MaxRuns) * 2 * state.rampFrames, 0.0f);
    std::fill(std::begin(state.sinceStart), std::end(state.sinceStart), state.rampFrames);
    return state;
}

int32_t declickFrames(double milliseconds, uint32_t sampleRate) {
    return static_cast<int32_t>(std::lround(milliseconds * sampleRate / 1000.0));
}

void declickBeforeEvent(DeclickState& state, int index, const Voice& track,
                        const NoteEvent& event) {
    const bool sounding = track.remaining > 0 && track.source && track.sourceLength > 0;
    if (event.key != NoChange) {
        // The sound it replaces fades out. A drum hit, and a note after silence, start at
        // once with their attack; a melodic note that replaces one, or comes while the last
        // one fades, rises as the old falls.
        const FadingVoice& f = state.fading[index];
        const bool fading = f.done < f.length;
        if (sounding) startFading(state, index, track, 0);
        state.sinceStart[index] =
            (sounding || fading) && isMelodicTrack(index) ? 0 : state.rampFrames;
        return;
    }
    // A volume or pan step on a sounding note glides: the note at its old level fades while
    // the same note at the new one rises, which together is a raised-cosine glide.
    const bool steps = (event.volume != NoChange && event.volume * 4e-6 != track.gain) ||
                       (event.pan != NoChange && event.pan != track.pan);
    if (sounding && steps) {
        startFading(state, index, track, 0);
        state.sinceStart[index] = 0;
    }
}

void declickAfterTrack(DeclickState& state, int index, const Voice& track, double phase,
                       int32_t before, int32_t frameCount, float* buffer,
                       int32_t samplesPerTick, VoiceRenderer renderer) {
    const int32_t n = state.rampFrames;

    // The new note's rise: its first frames rendered once more from where this tick began,
    // times (rise - 1), so that with the frames just added whole they come to rise times
    // the note.
    int32_t& since = state.sinceStart[index];
    if (frameCount >= 1 && since < n) {
        int32_t frames = std::min(frameCount, n - since);
        Voice voice = track;
        voice.phase = phase;
        addShaped(state, index, voice, buffer, frames, since, renderer,
                  [n](int32_t k) { return rise(k, n) - 1.0f; });
        since += frames;
    }

    FadingVoice& f = state.fading[index];
    addFading(state, index, buffer, samplesPerTick, renderer);

    // A melodic note that ran out in this tick fades from the frame where it stopped.
    if (isMelodicTrack(index) && before > 0 && track.remaining <= 0 && frameCount >= 1 &&
        track.source && track.sourceLength > 0) {
        // Stopped at the tick's last frame: it fades from the next tick's first.
        startFading(state, index, track, frameCount < samplesPerTick ? frameCount : 0);
        if (f.offset > 0) addFading(state, index, buffer, samplesPerTick, renderer);
    }
}

void addDeclickRuns(const DeclickRecord& record, int track, float* buffer, int32_t first,
                    int32_t end) {
    for (int r = 0; r < record.count; ++r) {
        const DeclickRun& run = record.runs[r];
        if (run.track != track) continue;
        int32_t from = std::max(first, run.first), to = std::min(end, run.first + run.frames);
        for (int32_t i = from; i < to; ++i) {
            buffer[2 * i] += run.terms[2 * (i - run.first)];
            buffer[2 * i + 1] += run.terms[2 * (i - run.first) + 1];
        }
    }
}

void declickReplacedVoice(DeclickState& state, const DeclickState& previous, int index,
                          const Voice& before, const Voice& after) {
    if (sounds(before))
        startFading(state, index, before, 0);
    else if (previous.fading[index].done < previous.fading[index].length)
        state.fading[index] = previous.fading[index];
    if (sounds(after)) state.sinceStart[index] = 0;
}

DeclickMoment momentOf(const DeclickState& state) {
    DeclickMoment moment;
    moment.rampFrames = state.rampFrames;
    std::copy(std::begin(state.fading), std::end(state.fading), moment.fading);
    std::copy(std::begin(state.sinceStart), std::end(state.sinceStart), moment.sinceStart);
    return moment;
}

void restoreDeclick(const DeclickMoment& moment, DeclickState& state) {
    std::copy(std::begin(moment.fading), std::end(moment.fading), state.fading);
    std::copy(std::begin(moment.sinceStart), std::end(moment.sinceStart), state.sinceStart);
}
