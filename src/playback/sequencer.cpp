// The playback loop and note starts. tick is a 32-bit counter that wraps as two's complement
// (counted in unsigned); elapsedSamples is 64-bit so the status time stays right for ever.
#include "playback/sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/output_ring.h"
#include "playback/voice_renderer.h"

namespace {

constexpr int32_t MaxRemaining = 2147483647;

// The loop end can be reached again: before any jump, when it lies ahead of tick 0; after a
// jump, when the loop start lies below it.
bool loopCanCome(const Song& song, bool jumped) {
    return jumped ? song.loopStart < song.loopEnd : song.loopEnd >= 0;
}

// Every track is silent and no event at this tick or later is left to apply.
bool songIsOver(const Song& song, int32_t tick, int32_t samplesPerTick) {
    for (const Track& track : song.tracks) {
        if (track.remaining > 0 && samplesPerTick > 0) return false;
        if (track.events.lower_bound(tick) != track.events.end()) return false;
    }
    return true;
}

int32_t nextTick(int32_t tick) { return static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u); }

}  // namespace

int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate) {
    return static_cast<int32_t>(static_cast<int64_t>(wait) * sampleRate / 1000);
}

void startNote(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
               double sampleDuration) {
    if (isMelodicTrack(index)) {
        double e = (event.key + 155.376 + track.fineTune * 0.001) * 0.08333333333333333;
        track.step = std::pow(2.0, e) * sampleDuration;
        track.phase = 0.0;
        track.source = WaveformBank + (track.instrument % WaveformCount) * WaveformLength;
        track.sourceLength = WaveformLength;
        if (track.shortNotes)
            track.remaining = static_cast<int32_t>(1024 / track.step);
        else  // a 32-bit product, wrapped as two's complement
            track.remaining = static_cast<int32_t>(static_cast<int64_t>(samplesPerTick) * event.length);
    } else {
        track.step = event.key * 678.4615384615385 * sampleDuration;
        track.phase = 0.0;
        const std::vector<int16_t>& slot = DrumBank[track.instrument % DrumSlotCount];
        track.source = slot.data();
        track.sourceLength = static_cast<int32_t>(slot.size());
        if (track.sourceLength < 1 || !(track.step > 0)) {
            track.remaining = 0;
        } else {
            double frames = track.sourceLength / track.step;
            track.remaining = frames >= 2147483648.0 ? MaxRemaining : static_cast<int32_t>(frames);
        }
    }
}

void applyEvent(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
                double sampleDuration) {
    if (event.volume != NoChange) track.gain = event.volume * 4e-6;
    if (event.pan != NoChange) track.pan = event.pan;
    if (event.key != NoChange) startNote(track, index, event, samplesPerTick, sampleDuration);
}

void mixTick(Song& song, int32_t tick, float* buffer, int32_t samplesPerTick,
             double sampleDuration, VoiceRenderer renderer) {
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        if (const NoteEvent* event = findEvent(track, tick))
            applyEvent(track, t, *event, samplesPerTick, sampleDuration);
        int32_t frameCount = std::min(samplesPerTick, track.remaining);
        if (frameCount >= 1) renderer(track, buffer, frameCount);
        track.remaining -= frameCount;
    }
}

PlayEnd playSong(Song& song, uint32_t sampleRate, const PlayOptions& options) {
    if (!openOutput(options.device, options.deviceName)) return PlayEnd::OpenFailed;

    const int32_t samplesPerTick = samplesPerTickFor(song.wait, sampleRate);
    const double sampleDuration = 1.0 / sampleRate;
    int32_t tick = 0;
    int64_t elapsedSamples = 0;
    int64_t ticksPlayed = 0;
    int64_t loopsPlayed = 0;
    bool jumped = false;
    TickBuffer buffer;

    for (;;) {
        if (options.tickLimit >= 0 && ticksPlayed >= options.tickLimit) return PlayEnd::LimitReached;
        if (tick == song.loopEnd) {
            if (ticksPlayed > 0) {
                ++loopsPlayed;
                if (options.loopLimit > 0 && loopsPlayed >= options.loopLimit)
                    return PlayEnd::LimitReached;
            }
            tick = song.loopStart;
            jumped = true;
        }
        if (options.loopLimit > 0 && !loopCanCome(song, jumped) &&
            songIsOver(song, tick, samplesPerTick))
            return PlayEnd::LimitReached;

        if (options.statusLine)
            std::fprintf(stderr, "[%d (%g seconds)]   \r", tick,
                         static_cast<double>(elapsedSamples) * sampleDuration);

        if (samplesPerTick < 0) throw std::bad_alloc();
        buffer.assign(2 * static_cast<size_t>(samplesPerTick), 0.0f);
        mixTick(song, tick, buffer.data(), samplesPerTick, sampleDuration, options.renderer);
        queueOutput(buffer.data(), buffer.size() * sizeof(float));
        if (outputFailure()) return PlayEnd::DeviceFailed;

        tick = nextTick(tick);
        elapsedSamples += samplesPerTick;
        ++ticksPlayed;
    }
}
