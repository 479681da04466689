// The fuzz harnesses: each input is opened as a read-only stream over its bytes (fmemopen) and
// handed to the program's own readers, sequencer and synthesizer.
#include "harness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/globals.h"
#include "instruments/drum_bank.h"
#include "instruments/effect_description.h"
#include "instruments/waveform_bank.h"
#include "output/file_device.h"
#include "output/output_ring.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "playback/voice_renderer.h"
#include "song/song_file.h"

namespace {

// A broken promise of the code under test: stop here, so the fuzzer records the input.
void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A stream over the input. fmemopen takes a non-const buffer but "rb" never writes to it.
FILE* openBytes(const uint8_t* data, size_t size) {
    static uint8_t none;
    FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &none, size, "rb");
    check(file != nullptr, "fmemopen");
    return file;
}

// The writer that discards every frame: it only counts the bytes and completes each buffer at
// once, from within write, as the file writers do.
uint64_t discardedBytes;

int32_t discardOpen(void** device, const char*, const DeviceFormat*, DeviceCallback callback,
                    uintptr_t) {
    *device = reinterpret_cast<void*>(callback);
    return 0;
}
int32_t discardWrite(void* device, BufferHeader* header) {
    discardedBytes += header->bufferLength;
    reinterpret_cast<DeviceCallback>(device)(device, WomDone, 0, 0, 0);
    return 0;
}
int32_t discardFinish(void*) { return 0; }
void noSleep() { check(false, "the ring waited although every buffer was completed"); }

const AudioDevice discardDevice = {
    "discard", discardOpen, markHeaderPrepared, discardWrite, markHeaderUnprepared,
    noSleep,   discardFinish, nullptr,
};

constexpr int FuzzTicks = 64;

// Ticks are kept short: a wait above MaxFuzzWait ms is taken modulo MaxFuzzWait + 1. A song of
// 65535 ms ticks would make 64 ticks 200 million frames per sounding track, seconds of work
// for one input; short ticks run the same note starts, loop jumps and windows thousands of
// times faster. Long ticks are covered by the soak run and the tests.
constexpr int32_t MaxFuzzWait = 1;

// Note records that lie wholly past the end of the file all read as -1 bytes and behave
// alike (only the first on each track is kept), but the reader still reads each one byte by
// byte: header counts claiming a million records would take the fuzzer 100 ms per input. An
// input claiming more than this many records beyond its end is skipped; the tests load files
// with the largest counts.
constexpr size_t MaxRecordsPastEnd = 4096;

// Melodic waveforms and drum slots of every kind a note can meet: a full bank, slots of 1, 3
// and 500 samples, the rest empty.
void setUpInstruments() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int n = 0; n < WaveformBankSize; ++n)
        WaveformBank[n] = static_cast<int8_t>(static_cast<uint8_t>(n * 37 + n / 256));
    DrumBank[0].assign(500, 0);
    for (int i = 0; i < 500; ++i) DrumBank[0][i] = static_cast<int16_t>(i * 131 - 32000);
    DrumBank[2].assign(1, -32768);
    DrumBank[4] = {32767, -1, 12345};
}

size_t claimedSongSize(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(SongHeaderSize)) return size;
    size_t records = 0;
    for (int t = 0; t < TrackCount; ++t) {
        const uint8_t* count = data + 18 + 6 * t + 4;
        records += count[0] + 256u * count[1];
    }
    return static_cast<size_t>(SongHeaderSize) + 8 * records;
}

}  // namespace

int fuzzSongFile(const uint8_t* data, size_t size) {
    setUpInstruments();
    if (claimedSongSize(data, size) > size + 8 * MaxRecordsPastEnd) return -1;

    FILE* file = openBytes(data, size);
    bool complete = readSong(theSong, file);
    std::fclose(file);
    check(complete == (size >= static_cast<size_t>(SongHeaderSize)), "header completeness");
    if (!complete) return 0;  // the program stops here: "not a song file"
    for (const Track& track : theSong.tracks) {
        check(track.noteCount >= 0 && track.noteCount <= 65535, "note count range");
        check(track.events.size() <= static_cast<size_t>(track.noteCount), "events <= count");
        check(track.instrument >= 0 && track.instrument <= 255, "instrument range");
    }
    check(theSong.wait >= 0 && theSong.wait <= 65535, "wait range");

    if (theSong.wait > MaxFuzzWait) theSong.wait %= MaxFuzzWait + 1;
    PlayOptions options;
    options.device = &discardDevice;
    options.tickLimit = FuzzTicks;
    options.statusLine = false;
    discardedBytes = 0;
    static Song seeked;
    seeked = theSong;
    check(playSong(theSong, 48000, options) == PlayEnd::LimitReached, "64 ticks played");
    check(discardedBytes == uint64_t{FuzzTicks} * 8 * samplesPerTickFor(theSong.wait, 48000),
          "every frame of every tick reached the writer");

    // A seek to where the play stopped leaves every track as the play did.
    seekToTick(seeked, 48000, FuzzTicks);
    for (int t = 0; t < TrackCount; ++t) {
        const Track& played = theSong.tracks[t];
        const Track& sought = seeked.tracks[t];
        check(std::memcmp(&played.phase, &sought.phase, sizeof(double)) == 0, "seek: phase");
        check(played.remaining == sought.remaining && played.step == sought.step &&
                  played.gain == sought.gain && played.pan == sought.pan &&
                  played.source == sought.source,
              "seek: the note's state");
    }
    return 0;
}

int fuzzEffectDescription(const uint8_t* data, size_t size) {
    static bool tablesBuilt = false;
    if (!tablesBuilt) buildBasicWaveforms();
    tablesBuilt = true;

    EffectChannel channels[EffectChannelCount];
    FILE* file = openBytes(data, size);
    readEffectChannels(file, channels);
    std::fclose(file);

    // Each rendered array is 4 bytes a sample and the slot 2 more: descriptions whose channels
    // add up to more than a million samples (a few megabytes, tens of milliseconds) are
    // skipped. Counts out of range are still passed on: the synthesizer reports and skips them.
    int64_t total = 0;
    int32_t longest = 0;
    for (const EffectChannel& ch : channels) {
        if (!ch.enabled || ch.sampleCount <= 0 || ch.sampleCount > MaxEffectSampleCount) continue;
        total += ch.sampleCount;
        if (ch.sampleCount > longest) longest = ch.sampleCount;
    }
    if (total > (1 << 20)) return -1;

    std::vector<int16_t> slot;
    buildDrumSlot(slot, channels, "fuzz input");
    check(slot.size() == static_cast<size_t>(longest), "slot as long as its longest channel");
    return 0;
}

int fuzzWaveformBank(const uint8_t* data, size_t size) {
    FILE* file = openBytes(data, size);
    readWaveformBank(file);
    std::fclose(file);
    for (size_t n = 0; n < static_cast<size_t>(WaveformBankSize); ++n) {
        int16_t expected = n < size ? static_cast<int8_t>(data[n]) : -1;
        check(WaveformBank[n] == expected, "entry is the file's signed byte, or -1 past its end");
    }
    return 0;
}

// Renderer input layout, little-endian:
//   0  8  phase (double)          8  8  step (double)       16  1  pan (255: -1)
//   17 1  volume (255: -1)        18 2  frames - 1, modulo 4096
//   20 .. source samples, 16-bit signed, at least one
// Phases and steps that no note has are skipped: negative or not finite ones, steps below
// 0.01 (the slowest note, drum key 1, reads 0.0141 samples a frame) and phases between 0 and
// 0.01 (a phase is 0 or a sum of steps). Those would make windows of up to millions of taps,
// seconds for one input.
int fuzzRenderer(const uint8_t* data, size_t size) {
    constexpr size_t HeaderSize = 20;
    if (size < HeaderSize + 2) return -1;
    double phase, step;
    std::memcpy(&phase, data, sizeof phase);
    std::memcpy(&step, data + 8, sizeof step);
    constexpr double SlowestStep = 0.01;
    if (!std::isfinite(phase) || !std::isfinite(step) || !(step >= SlowestStep) ||
        !(phase == 0 || phase >= SlowestStep))
        return -1;

    std::vector<int16_t> source((size - HeaderSize) / 2);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int16_t>(data[HeaderSize + 2 * i] | data[HeaderSize + 2 * i + 1] << 8);
    Track fast{};
    fast.source = source.data();
    fast.sourceLength = static_cast<int32_t>(source.size());
    fast.phase = phase;
    fast.step = step;
    fast.pan = data[16] == 255 ? -1 : data[16];
    fast.gain = (data[17] == 255 ? -1 : data[17]) * 4e-6;
    Track reference = fast;
    const int32_t frames = 1 + (data[18] | data[19] << 8) % 4096;

    // The same non-zero starting values in both buffers: voices add into what is there.
    std::vector<float> fastOut(2 * static_cast<size_t>(frames)), referenceOut(fastOut.size());
    for (size_t i = 0; i < fastOut.size(); ++i)
        fastOut[i] = referenceOut[i] = static_cast<float>(i % 7) * 0.125f - 0.375f;
    renderVoice(fast, fastOut.data(), frames);
    renderVoiceReference(reference, referenceOut.data(), frames);
    check(std::memcmp(fastOut.data(), referenceOut.data(), fastOut.size() * sizeof(float)) == 0,
          "renderVoice gives the reference's bytes");
    check(std::memcmp(&fast.phase, &reference.phase, sizeof(double)) == 0, "same final phase");
    return 0;
}
