/* libtickplay: the engine of the tickplay player as a C library. It plays 16-track songs
 * (8 melodic tracks of looped single-cycle waveforms, 8 drum tracks of one-shot samples) into
 * 48 kHz stereo float, frame for frame exactly as `tickplay -o -` renders them.
 *
 * Use: load the instruments once, open any number of songs on them, set the render options,
 * then call tickplay_song_render until it returns 0.
 *
 * Threads: any number of songs may render at the same time in different threads, sharing one
 * instruments value (which nothing changes once it is loaded). One song is used by one thread
 * at a time: calls on the same song from two threads at once must be serialised by the caller.
 *
 * The library never writes to standard output or standard error, never ends the process and
 * lets no C++ exception out. It is safe in a host's floating-point state: on entry it sets the
 * SSE (MXCSR) and x87 control words the engine needs and gives the caller's back on return, so
 * flush-to-zero, denormals-are-zero or a 53-bit x87 precision in the caller change no byte.
 *
 * Pointers: a NULL instruments or song pointer is never followed. Functions given one return
 * their documented failure value (noted "NULL:" below); the *_free functions do nothing. An
 * error buffer may be NULL when error_size is 0; otherwise the message is cut to fit and always
 * ends in a NUL. Strings returned by the library belong to it and live as long as the value
 * they came from. */
#ifndef TICKPLAY_TICKPLAY_H
#define TICKPLAY_TICKPLAY_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define TICKPLAY_API __attribute__((visibility("default")))
#else
#define TICKPLAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. A program built against a header whose TICKPLAY_API_VERSION
 * differs from tickplay_api_version() of the library it runs with should not use it. */
#define TICKPLAY_API_VERSION 1

/* Frames per second of everything rendered; a frame is two floats, left then right. */
#define TICKPLAY_SAMPLE_RATE 48000
/* Tracks of a song: 0 to 7 melodic, 8 to 15 drums. */
#define TICKPLAY_TRACK_COUNT 16

/* tickplay_song_track_kind */
#define TICKPLAY_TRACK_MELODIC 0
#define TICKPLAY_TRACK_DRUM 1

/* The waveform bank and the drum kit synthesized from the effect files of one data folder. */
typedef struct tickplay_instruments tickplay_instruments;
/* One song and its playback: position, render options, voices. */
typedef struct tickplay_song tickplay_song;

/* TICKPLAY_API_VERSION of the library. */
TICKPLAY_API unsigned tickplay_api_version(void);

/* The package version, as "tickplay --version" gives it ("0.1.0"). */
TICKPLAY_API const char* tickplay_version(void);

/* ---- Instruments ---------------------------------------------------------------------- */

/* Loads the instruments from the data folder `data_dir`: wavetable.dat and the fx*.pxt
 * effect files. NULL: the program's own lookup (data in the working directory if it is a
 * folder, else the installed data). A data file that is missing or cannot be read leaves the
 * same silence as in the program, and its message is kept (tickplay_instruments_warnings).
 * A `data_dir` that is no folder gives NULL with the reason in `error`. Free the value with
 * tickplay_instruments_free; songs opened on it keep what they need, so it may be freed
 * before them. */
TICKPLAY_API tickplay_instruments* tickplay_instruments_load(const char* data_dir, char* error,
                                                             size_t error_size);

/* What loading had to say about missing or unreadable data files, one line for each, each
 * ending in '\n', as the program writes them; "" when every file was read. NULL: NULL. */
TICKPLAY_API const char* tickplay_instruments_warnings(const tickplay_instruments* instruments);

/* The data folder the instruments were loaded from. NULL: NULL. */
TICKPLAY_API const char* tickplay_instruments_data_dir(const tickplay_instruments* instruments);

TICKPLAY_API void tickplay_instruments_free(tickplay_instruments* instruments);

/* ---- Songs ---------------------------------------------------------------------------- */

/* Opens a song from `size` bytes at `data`: the binary song form or the text form, told
 * apart as the program does (a text holds no NUL byte and begins with a directive of the text
 * form). The song keeps no pointer to `data`. On failure: NULL, and the program's message in
 * `error`, naming the song "<memory>" ("<memory>: not a song file: it ends inside its
 * header", "<memory>:LINE: ..."). NULL instruments, or NULL data with a size above 0: NULL.
 * The song starts at its beginning with the default options: no loop limit (it plays for
 * ever), no fade, 0 dB, no de-click, nothing muted, one thread. */
TICKPLAY_API tickplay_song* tickplay_song_open_memory(const tickplay_instruments* instruments,
                                                      const void* data, size_t size,
                                                      char* error, size_t error_size);

/* The same for the file at `path`, read whole; messages name the file as the program does
 * ("PATH: No such file or directory"). NULL path: NULL. */
TICKPLAY_API tickplay_song* tickplay_song_open_file(const tickplay_instruments* instruments,
                                                    const char* path, char* error,
                                                    size_t error_size);

TICKPLAY_API void tickplay_song_free(tickplay_song* song);

/* Writes up to `frames` frames of 48 kHz interleaved stereo float to `interleaved_stereo`
 * (2 * frames floats) and returns how many it wrote. It returns fewer only at the end that
 * the loop limit and the fade set, and 0 after the end (and at frame INT64_MAX, the last
 * position there is, of a song that plays for ever). NULL song, or NULL buffer with frames
 * above 0: 0. */
TICKPLAY_API size_t tickplay_song_render(tickplay_song* song, float* interleaved_stereo,
                                         size_t frames);

/* The render options. Each setter returns 0, or -1 for a value out of the program's range
 * (or a NULL song), and then leaves the song as it was. Options may change at any time; a
 * change applies from the next frame rendered. */

/* The song ends at the loop end when it is about to jump back for the `loops`-th time (the
 * program's --loops; 1 plays the song once). 0: it plays for ever (the default). A song whose
 * loop never comes back ends, with a limit set, once every track is silent. */
TICKPLAY_API int tickplay_song_set_loops(tickplay_song* song, int loops);
/* At the end, play on for `seconds` (above 0, at most 3600) while the sound falls to 0 in a
 * raised cosine (--fade); 0: no fade (the default). Only a song with an end fades. */
TICKPLAY_API int tickplay_song_set_fade(tickplay_song* song, double seconds);
/* Multiplies every sample by `decibels` (-60 to 24, --gain); 0 (the default) changes nothing. */
TICKPLAY_API int tickplay_song_set_gain(tickplay_song* song, double decibels);
/* Ramps note ends and note changes over `milliseconds` (0 to 20, --declick); 0: off (the
 * default). A change takes effect as a seek to the current position with the new ramp. */
TICKPLAY_API int tickplay_song_set_declick(tickplay_song* song, double milliseconds);
/* Bit N silences track N (the player's mute): its notes run on unheard. Bits above 15: -1. */
TICKPLAY_API int tickplay_song_set_mute(tickplay_song* song, unsigned mask);
/* Renders each tick's tracks on `threads` threads (1 to 64, --jobs; 1, the default: the
 * calling thread alone). The bytes are the same for every count. */
TICKPLAY_API int tickplay_song_set_threads(tickplay_song* song, int threads);

/* The options as set. NULL: the defaults' failure value -1 (mute: 0). */
TICKPLAY_API int tickplay_song_loops(const tickplay_song* song);
TICKPLAY_API double tickplay_song_fade(const tickplay_song* song);
TICKPLAY_API double tickplay_song_gain(const tickplay_song* song);
TICKPLAY_API double tickplay_song_declick(const tickplay_song* song);
TICKPLAY_API unsigned tickplay_song_mute(const tickplay_song* song);
TICKPLAY_API int tickplay_song_threads(const tickplay_song* song);

/* The frames the song renders from its beginning with the current options, its fade
 * included; -1 when it plays for ever. NULL: -2. */
TICKPLAY_API int64_t tickplay_song_length(const tickplay_song* song);
/* The frames rendered or sought to since the beginning (always 0 in a song of 0 ms ticks,
 * which has no frames). NULL: -1. */
TICKPLAY_API int64_t tickplay_song_position(const tickplay_song* song);
/* Moves to frame `frame` of the render. It is exact: the frames rendered after it equal
 * frames frame... of a render from the beginning with the same options. A frame at or past
 * the end puts the song at its end: the position is then the length, and nothing is left to
 * render. Returns 0, or -1 for a negative frame (or a NULL song),
 * leaving the position as it was. A seek costs at most the render of one tick, and of the
 * fade played up to a frame inside it. */
TICKPLAY_API int tickplay_song_seek(tickplay_song* song, int64_t frame);

/* The tick the next frame belongs to, as the program's status line shows it. NULL: -1. */
TICKPLAY_API int64_t tickplay_song_tick(const tickplay_song* song);
/* Whole ticks played since the beginning (what --ticks counts). NULL: -1. */
TICKPLAY_API int64_t tickplay_song_ticks_played(const tickplay_song* song);

/* The meters: for each track, the largest magnitude it added to either channel since the
 * previous call (before the gain and the fade), into peaks[0..15]; the meters then start
 * again from 0. Returns 0, or -1 for a NULL song or NULL peaks. */
TICKPLAY_API int tickplay_song_meters(tickplay_song* song, float peaks[TICKPLAY_TRACK_COUNT]);

/* ---- What the song holds (what "tickplay --info" prints) -------------------------------- */

/* Milliseconds per tick, the loop start and the loop end as the file gives them. NULL: -1. */
TICKPLAY_API int tickplay_song_tick_length(const tickplay_song* song);
TICKPLAY_API int64_t tickplay_song_loop_start(const tickplay_song* song);
TICKPLAY_API int64_t tickplay_song_loop_end(const tickplay_song* song);

/* Per track (0 to 15). A track out of range, or a NULL song: -1. */
/* TICKPLAY_TRACK_MELODIC or TICKPLAY_TRACK_DRUM. */
TICKPLAY_API int tickplay_song_track_kind(const tickplay_song* song, int track);
/* The instrument number as the file gives it (a waveform mod 100, a drum slot mod 12). */
TICKPLAY_API int tickplay_song_track_instrument(const tickplay_song* song, int track);
/* Thousandths of a semitone, 0 to 65535. */
TICKPLAY_API int tickplay_song_track_fine_tune(const tickplay_song* song, int track);
/* 1: short notes (melodic notes last 1024 source samples), 0: notes last their length. */
TICKPLAY_API int tickplay_song_track_short_notes(const tickplay_song* song, int track);
/* The note records in the file, and the events kept (one for each tick). */
TICKPLAY_API int tickplay_song_track_note_count(const tickplay_song* song, int track);
TICKPLAY_API int tickplay_song_track_event_count(const tickplay_song* song, int track);

/* The text "tickplay --info SONG" prints for the song, up to its data folder line, which
 * names the instruments' folder. snprintf's rules: writes at most size - 1 characters and a
 * NUL (nothing when size is 0; buf may then be NULL) and returns the length of the whole
 * text. NULL song: 0. */
TICKPLAY_API size_t tickplay_song_info_text(const tickplay_song* song, char* buf, size_t size);

/* The song's title, artist and comment from its text form; NULL when it has none. The title
 * of a song opened with tickplay_song_open_file that has none is the file's name (without its
 * folder). NULL song: NULL. */
TICKPLAY_API const char* tickplay_song_title(const tickplay_song* song);
TICKPLAY_API const char* tickplay_song_artist(const tickplay_song* song);
TICKPLAY_API const char* tickplay_song_comment(const tickplay_song* song);
/* A track's name from the text form; NULL when it has none or the track is out of range. */
TICKPLAY_API const char* tickplay_song_track_name(const tickplay_song* song, int track);

#ifdef __cplusplus
}
#endif

#endif /* TICKPLAY_TICKPLAY_H */
