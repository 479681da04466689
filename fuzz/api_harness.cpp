// The C library driven by a script: the first ScriptBytes bytes are ScriptBytes / 2 calls
// (a call byte and an argument byte each), the rest is the song, opened from memory. Each call
// checks what the header promises, and at the end a seek must give the bytes of a straight
// render with the same settings.
#include "harness.h"

#include <tickplay/tickplay.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t ScriptBytes = 16;
constexpr size_t MostFrames = 20000;  // per render call, and the farthest seek

// A promise broken: says which, and aborts.
#define check(holds)                                                                   \
    do {                                                                               \
        if (!(holds)) {                                                                \
            std::fprintf(stderr, "api harness, line %d: %s\n", __LINE__, #holds);      \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

// The bundled data folder, loaded once for every input (the library shares it read-only).
const tickplay_instruments* instruments() {
    static tickplay_instruments* loaded = tickplay_instruments_load(TICKPLAY_FUZZ_DATA, nullptr, 0);
    return loaded;
}

tickplay_song* open(const uint8_t* song, size_t size) {
    char error[256];
    tickplay_song* opened = tickplay_song_open_memory(instruments(), song, size, error, sizeof error);
    check(opened || std::strlen(error) > 0);
    return opened;
}

// A setter and its getter, in range or not.
void set(tickplay_song* song, uint8_t call, uint8_t argument) {
    switch (call % 7) {
        case 0: {
            int loops = argument % 5 - 1;
            check((tickplay_song_set_loops(song, loops) == 0) == (loops >= 0));
            break;
        }
        case 1: {
            double seconds = argument / 40.0 - 0.5;
            int result = tickplay_song_set_fade(song, seconds);
            check((result == 0) == (seconds >= 0));
            if (result == 0) check(tickplay_song_fade(song) == seconds);
            break;
        }
        case 2: check(tickplay_song_set_gain(song, argument - 70.0) == (argument >= 10 && argument <= 94 ? 0 : -1)); break;
        case 3: {
            double ms = argument / 10.0 - 1;
            check((tickplay_song_set_declick(song, ms) == 0) == (ms >= 0 && ms <= 20));
            break;
        }
        case 4: check(tickplay_song_set_mute(song, argument * 257u) == 0); break;
        case 5: check(tickplay_song_set_threads(song, 1 + argument % 3) == 0); break;
        default: check(tickplay_song_set_threads(song, argument % 2 ? 0 : 65) == -1); break;
    }
}

}  // namespace

int fuzzApiCalls(const uint8_t* data, size_t size) {
    if (size < ScriptBytes || !instruments()) return -1;
    const uint8_t* script = data;
    tickplay_song* song = open(data + ScriptBytes, size - ScriptBytes);
    if (!song) return 0;
    std::vector<float> buffer(2 * MostFrames);
    for (size_t i = 0; i < ScriptBytes; i += 2) {
        uint8_t call = script[i], argument = script[i + 1];
        if (call < 128) {
            set(song, call, argument);
        } else if (call < 192) {  // render, and the position moves on by what it gave
            int64_t before = tickplay_song_position(song), length = tickplay_song_length(song);
            size_t frames = argument * 77u % MostFrames;
            size_t n = tickplay_song_render(song, buffer.data(), frames);
            check(n <= frames && tickplay_song_position(song) == before + static_cast<int64_t>(n));
            check(length < 0 || tickplay_song_position(song) <= std::max(length, before));
            if (n < frames) check(tickplay_song_render(song, buffer.data(), 1) == 0);
        } else if (call < 224) {
            int64_t frame = argument * 79;
            check(tickplay_song_seek(song, frame) == 0);
            // A seek past the end is at the end; a song of 0 ms ticks has no frames to seek
            // to: it stays at 0.
            int64_t length = tickplay_song_length(song);
            int64_t expected = length >= 0 ? std::min(frame, length) : frame;
            check(tickplay_song_position(song) == (tickplay_song_tick_length(song) > 0 ? expected : 0));
            check(tickplay_song_seek(song, -1 - argument) == -1);
        } else {
            float peaks[TICKPLAY_TRACK_COUNT];
            check(tickplay_song_meters(song, peaks) == 0);
            char text[64];
            size_t full = tickplay_song_info_text(song, text, sizeof text);
            check(full > 0 && std::strlen(text) == std::min(full, sizeof text - 1));
        }
    }
    // Exactness: frames from a seek are the frames of a straight render from the beginning
    // with the same settings (the ones the script left).
    const int64_t target = script[1] * 61;
    const size_t count = 300;
    check(tickplay_song_seek(song, target) == 0);
    std::vector<float> sought(2 * count);
    size_t got = tickplay_song_render(song, sought.data(), count);
    check(tickplay_song_seek(song, 0) == 0);
    std::vector<float> straight(2 * (static_cast<size_t>(target) + count));
    size_t all = tickplay_song_render(song, straight.data(), static_cast<size_t>(target) + count);
    check(all >= static_cast<size_t>(target) ? got == all - static_cast<size_t>(target) : got == 0);
    check(std::memcmp(sought.data(), straight.data() + 2 * target, got * 2 * sizeof(float)) == 0);
    tickplay_song_free(song);
    return 0;
}
