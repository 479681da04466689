// The tick sequencer: the playback loop. Each tick jumps from the loop end back to the loop
// start when due, writes the status line, applies each track's event, mixes tracks 0 to 15
// into a fresh buffer and queues it to the output ring.
#pragma once

#include <cstdint>
#include <vector>

#include "output/audio_device.h"
#include "playback/voice_renderer.h"
#include "song/song.h"

// One tick of interleaved stereo floats: element 2i left, 2i + 1 right.
using TickBuffer = std::vector<float>;

struct PlayOptions {
    const AudioDevice* device = nullptr;  // null: there is no device, opening fails
    const char* deviceName = nullptr;     // the device's own choice (a file path, a PCM)
    int64_t tickLimit = -1;  // stop after this many ticks; negative: no limit
    // Stop when the tick is about to jump back to the loop start for this many-th time (a
    // jump before any tick was played does not count); 0: no limit. When the loop cannot
    // come (back), stop instead once every track is silent with no event left to apply.
    int64_t loopLimit = 0;
    bool statusLine = true;  // write the status line on standard error every tick
    VoiceRenderer renderer = renderVoice;  // renderVoiceReference to check renderVoice against
};

enum class PlayEnd {
    LimitReached,  // a finite playback is over; the ring may still hold queued buffers
    OpenFailed,    // the output could not be opened (reported)
    DeviceFailed,  // the device failed for good (outputFailure says why)
};

// Frames per tick: wait * sampleRate / 1000 with the product exact in 64 bits.
int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate);

// Starts the event's note on the track: step, phase, source, sourceLength and remaining.
void startNote(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
               double sampleDuration);

// Applies volume, then pan, then key (which starts a note) unless they are NoChange.
void applyEvent(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
                double sampleDuration);

// Steps 4 of a tick for every track, 0 to 15: apply the event at exactly this tick, render up
// to samplesPerTick frames of the sounding note into the buffer, count remaining down.
void mixTick(Song& song, int32_t tick, float* buffer, int32_t samplesPerTick,
             double sampleDuration, VoiceRenderer renderer = renderVoice);

// Opens the output and plays the song. Without limits it never returns unless the device
// fails. A negative samplesPerTick ends in std::bad_alloc after the first status line.
PlayEnd playSong(Song& song, uint32_t sampleRate, const PlayOptions& options);
