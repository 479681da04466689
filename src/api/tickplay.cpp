// The C API of include/tickplay/tickplay.h over the engine's values: an instruments value
// shared read-only, and one Playback per song, moved on only by render and apply. Every entry
// sets the host's floating-point state aside (api/host_state.h), catches every exception and
// gives the header's failure value instead; nothing here writes on stdout or stderr.
#include "tickplay/tickplay.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "api/host_state.h"
#include "instruments/data_folder.h"
#include "instruments/instruments.h"
#include "playback/declick.h"
#include "playback/playback.h"
#include "playback/render.h"
#include "playback/setting_ranges.h"
#include "playback/shaping.h"
#include "song/song_file.h"
#include "song/song_info.h"
#include "song/song_source.h"
#include "song/song_text.h"

// The C strings that tickplay_instruments_warnings and tickplay_instruments_data_dir give out
// point into these fields, so warnings and folder.path must stay as they are from the end of
// loading until the handle is freed.
struct tickplay_instruments {
    std::shared_ptr<const Instruments> value;
    DataFolder folder;
    std::string warnings;
};

// openSong fills this aggregate by position, first the playback and then the folder, so those two
// fields must stay at the top in that order; the rest start from their defaults.
struct tickplay_song {
    Playback playback;
    DataFolder folder;  // the instruments' folder, for the info text
    // The options as set, in the caller's units.
    int loops = 0;
    // Kept only for the getters. The playback is given converted values instead, such as the fade
    // in frames and the gain as a factor, and render works on the playback alone.
    double fadeSeconds = 0, gainDecibels = 0, declickMilliseconds = 0;
    unsigned mute = 0;
    int threads = 1;
    bool broken = false;  // a render failed (out of memory): nothing more is rendered
};

namespace {

// The same rate goes into makePlayback and into the conversion of declick milliseconds to frames;
// if the two differed, the ramp would last another time than the caller asked for.
constexpr uint32_t Rate = TICKPLAY_SAMPLE_RATE;

// Runs `body` with the engine's control words and no exception let out: `failure` instead.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    // Built before the try block, so it is destroyed after the body or the handler has made the
    // result: the host's words come back on both paths.
    HostFloatingPointState state;
    try {
        return body();
    } catch (...) {
        // No message is written here, since the error buffer is out of reach. That is why the load
        // and open functions catch bad_alloc themselves and report it before it gets this far.
        return failure;
    }
}

// Copies the message into the caller's buffer, cut to fit, always ended by a NUL.
void putError(char* error, size_t size, const std::string& message) {
    if (!error || size == 0) return;
    // One byte is held back for the NUL. With size 8, "not a song" is cut to its first 7
    // characters, "not a s", and error[7] ends it.
    size_t n = std::min(message.size(), size - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

// The folder of the file this library was loaded from; empty when the system does not say.
std::string libraryFolder() {
    Dl_info info{};
    // dladdr finds the loaded file that an address belongs to, and tickplay_api_version is an
    // address inside this library. Unlike most C calls it returns 0 when it fails.
    if (dladdr(reinterpret_cast<void*>(&tickplay_api_version), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code error;
    // Symbolic links are followed, so a library loaded through a link is placed by the folder of
    // the real file. A path that cannot be resolved gives an empty string, not an exception.
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::string() : file.parent_path().string();
}

// With an error_code the check does not throw on a path that is missing or cannot be read: it is
// simply no folder.
bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The program's lookup (./data, the data installed beside the executable, a build folder's),
// then the data installed beside this library (PREFIX/share/tickplay/data from its
// PREFIX/LIBDIR) or, for a library in a build folder, the source tree's.
DataFolder lookUpDataFolder() {
    DataFolder folder = findDataFolder(nullptr, executablePath());
    if (folder.place != DataPlace::NotFound) return folder;
    std::string library = libraryFolder();
    // The first result goes back unchanged, still NotFound, which tickplay_instruments_load turns
    // into a warning.
    if (library.empty()) return folder;
    std::filesystem::path dir = library;
    // With TICKPLAY_PREFIX_FROM_LIBDIR as "..", a library in /usr/lib gives
    // /usr/lib/../share/tickplay/data, which canonical below shortens to /usr/share/tickplay/data.
    std::filesystem::path installed = dir / TICKPLAY_PREFIX_FROM_LIBDIR / "share/tickplay/data";
    if (isFolder(installed)) {
        folder.path = std::filesystem::canonical(installed).string();
        folder.place = DataPlace::Installed;
    } else if (std::filesystem::exists(dir / "CMakeCache.txt") && isFolder(dir / "data")) {
        folder.path = std::filesystem::canonical(dir / "data").string();
        folder.place = DataPlace::BuildFolder;
    } else if (folder.installed.empty()) {
        // Nothing was found, so only the place that was tried is noted, unless the first lookup
        // already named one. The path is tidied as text because canonical fails on a path that
        // does not exist.
        folder.installed = installed.lexically_normal().string();
    }
    return folder;
}

// The song in `bytes`, read as the program reads a file: the text form when the bytes look
// like it, else the binary form byte by byte. `name` starts the messages.
std::shared_ptr<const Song> readSongBytes(const std::string& bytes, const std::string& name,
                                          std::string& error) {
    auto song = std::make_shared<Song>();
    if (looksLikeSongText(bytes)) {
        SongImage image;
        TextError textError;
        // The image becomes a song only after the whole text has parsed, so a text with an error
        // leaves nothing half-read behind.
        if (!parseSongText(bytes, image, textError)) {
            error = textErrorReport(name, textError);
            return nullptr;
        }
        songFromImage(image, *song);
        return song;
    }
    // Stays false for empty input, which skips the reader and so gets the same message as bytes
    // that end too early.
    bool complete = false;
    if (!bytes.empty()) {
        // readSong takes a FILE, so the bytes are wrapped in one without a copy. The const_cast is
        // needed for fmemopen's signature only: mode "rb" never writes to the buffer.
        FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        if (!file) throw std::bad_alloc();
        complete = readSong(*song, file);
        std::fclose(file);
    }
    if (!complete) {
        error = name + ": not a song file: it ends inside its header";
        return nullptr;
    }
    return song;
}

// Both open functions end here with the whole song in memory. A null path means that there is no
// file name to make a title from, so an untitled song stays untitled.
tickplay_song* openSong(const tickplay_instruments* instruments, const std::string& bytes,
                        const std::string& name, const char* path, char* error,
                        size_t errorSize) {
    std::string problem;
    std::shared_ptr<const Song> loaded = readSongBytes(bytes, name, problem);
    if (!loaded) {
        putError(error, errorSize, problem);
        return nullptr;
    }
    if (path && loaded->title.empty()) {
        // The loaded song is const, so the title is set on a copy, which then takes its place
        // before the playback is made.
        auto titled = std::make_shared<Song>(*loaded);
        titled->title = titleFromPath(path);
        loaded = titled;
    }
    // The folder is copied into the song, so tickplay_song_info_text does not need the instruments
    // handle. After release the caller owns the song, and tickplay_song_free deletes it.
    auto song = std::unique_ptr<tickplay_song>(
        new tickplay_song{makePlayback(loaded, instruments->value, Rate), instruments->folder});
    return song.release();
}

tickplay_song* failedOpen(char* error, size_t errorSize, const char* message) {
    putError(error, errorSize, message);
    return nullptr;
}

// The value of a setter, applied only when it is in range; 0 or -1.
template <typename Value>
int setting(tickplay_song* song, bool inRange, Value& kept, Value value, const PlayCommand& command) {
    // The caller has built the command before this check runs, even for a null song or a refused
    // value. With a null song, `kept` refers to the setter's own parameter, and returning here
    // leaves it unwritten.
    if (!song || !inRange) return -1;
    // The playback comes first: when apply refuses or throws, `kept` holds the old value and the
    // getter goes on reporting what is in force.
    if (!apply(song->playback, command)) return -1;
    kept = value;
    return 0;
}

// The pointer leads into the string itself, so it lasts only as long as that string is neither
// changed nor destroyed.
const char* nameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// The one range check for the track queries: -1 and TICKPLAY_TRACK_COUNT both give null, as does a
// null song, and each query turns that into its own failure value.
const Track* trackOf(const tickplay_song* song, int track) {
    if (!song || track < 0 || track >= TICKPLAY_TRACK_COUNT) return nullptr;
    return &song->playback.song->tracks[track];
}

}  // namespace

extern "C" {

// libraryFolder also uses this function's address to find the library's file, so it has to stay
// defined in the library itself.
unsigned tickplay_api_version(void) { return TICKPLAY_API_VERSION; }

const char* tickplay_version(void) { return TICKPLAY_VERSION; }

tickplay_instruments* tickplay_instruments_load(const char* data_dir, char* error,
                                                size_t error_size) {
    return guarded<tickplay_instruments*>(nullptr, [&]() -> tickplay_instruments* {
        try {
            auto instruments = std::make_unique<tickplay_instruments>();
            if (data_dir) {
                struct stat status;
                // stat succeeds on a plain file too, so ENOTDIR is supplied by hand there. A
                // missing folder keeps stat's own errno, and strerror words both cases.
                int reason = stat(data_dir, &status) != 0 ? errno
                             : !S_ISDIR(status.st_mode)    ? ENOTDIR
                                                           : 0;
                if (reason != 0) {
                    putError(error, error_size, std::string(data_dir) + ": " + std::strerror(reason));
                    return nullptr;
                }
                instruments->folder = findDataFolder(data_dir, {});
            } else {
                // Finding no folder is not a failure when the caller named none: the line goes
                // into the warnings and loading carries on with the path as the lookup left it.
                instruments->folder = lookUpDataFolder();
                if (instruments->folder.place == DataPlace::NotFound)
                    instruments->warnings = noDataFolderLine(instruments->folder) + "\n";
            }
            instruments->value = loadInstruments(instruments->folder.path);
            // Appended, so that the line about the missing folder stays ahead of what the loader
            // itself has to say.
            instruments->warnings += instruments->value->warnings;
            return instruments.release();
        } catch (const std::bad_alloc&) {
            putError(error, error_size, "out of memory");
            return nullptr;
        }
    });
}

const char* tickplay_instruments_warnings(const tickplay_instruments* instruments) {
    return instruments ? instruments->warnings.c_str() : nullptr;
}

const char* tickplay_instruments_data_dir(const tickplay_instruments* instruments) {
    return instruments ? instruments->folder.path.c_str() : nullptr;
}

void tickplay_instruments_free(tickplay_instruments* instruments) {
    // guarded has to return something, so the body gives a 0 that is dropped. Deleting a null
    // handle does nothing.
    guarded(0, [&] {
        delete instruments;
        return 0;
    });
}

tickplay_song* tickplay_song_open_memory(const tickplay_instruments* instruments,
                                         const void* data, size_t size, char* error,
                                         size_t error_size) {
    return guarded<tickplay_song*>(nullptr, [&]() -> tickplay_song* {
        if (!instruments) return failedOpen(error, error_size, "no instruments");
        // A null pointer is refused only when bytes are promised; null with size 0 goes on as an
        // empty song.
        if (!data && size > 0) return failedOpen(error, error_size, "no song bytes");
        try {
            std::string bytes = size > 0 ? std::string(static_cast<const char*>(data), size) : "";
            return openSong(instruments, bytes, "<memory>", nullptr, error, error_size);
        } catch (const std::bad_alloc&) {
            return failedOpen(error, error_size, "out of memory");
        }
    });
}

tickplay_song* tickplay_song_open_file(const tickplay_instruments* instruments, const char* path,
                                       char* error, size_t error_size) {
    return guarded<tickplay_song*>(nullptr, [&]() -> tickplay_song* {
        if (!instruments) return failedOpen(error, error_size, "no instruments");
        if (!path) return failedOpen(error, error_size, "no song file named");
        try {
            FILE* file = std::fopen(path, "rb");
            if (!file) return failedOpen(error, error_size, (std::string(path) + ": " + std::strerror(errno)).c_str());
            std::string bytes;
            char block[65536];
            for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, n);
            // errno is read before fclose, which may set it anew. fread returns 0 both at the end
            // of the file and on an error, and only ferror tells them apart.
            int readError = std::ferror(file) ? errno : 0;
            std::fclose(file);
            if (readError != 0)
                return failedOpen(error, error_size,
                                  (std::string(path) + ": " + std::strerror(readError)).c_str());
            return openSong(instruments, bytes, path, path, error, error_size);
        } catch (const std::bad_alloc&) {
            return failedOpen(error, error_size, "out of memory");
        }
    });
}

void tickplay_song_free(tickplay_song* song) {
    guarded(0, [&] {
        delete song;
        return 0;
    });
}

size_t tickplay_song_render(tickplay_song* song, float* interleaved_stereo, size_t frames) {
    return guarded<size_t>(0, [&]() -> size_t {
        // A null buffer passes only with 0 frames, where there is nothing to write.
        if (!song || song->broken || (!interleaved_stereo && frames > 0)) return 0;
        // No further than the last position there is: INT64_MAX frames from the beginning.
        const int64_t left = std::numeric_limits<int64_t>::max() - playbackPosition(song->playback);
        // Also held to half of INT64_MAX, so that two samples for each frame can still be counted
        // in an int64_t. The cast of the smaller value below cannot turn negative, even when
        // frames is SIZE_MAX.
        const size_t most = static_cast<size_t>(std::min(left, std::numeric_limits<int64_t>::max() / 2));
        try {
            return static_cast<size_t>(render(song->playback, static_cast<int64_t>(std::min(frames, most)),
                                              interleaved_stereo));
        } catch (...) {
            // The playback may have stopped halfway through a step, so further calls give 0 frames
            // until tickplay_song_seek succeeds and clears the flag.
            song->broken = true;
            return 0;
        }
    });
}

int tickplay_song_set_loops(tickplay_song* song, int loops) {
    return guarded(-1, [&] {
        // 0 is let in beside LoopLimitRange, which is asked only about other values.
        return setting(song, loops == 0 || inRange(LoopLimitRange, loops), song ? song->loops : loops,
                       loops, command::LoopLimit{loops});
    });
}

int tickplay_song_set_fade(tickplay_song* song, double seconds) {
    return guarded(-1, [&] {
        // Checked before the conversion, so fadeFramesFor never sees a value outside its range.
        // The 0 frames used otherwise go no further, because setting refuses first.
        bool fits = inRange(FadeSecondsRange, seconds);
        int64_t frames = fits ? fadeFramesFor(seconds) : 0;
        return setting(song, fits, song ? song->fadeSeconds : seconds, seconds, command::Fade{frames});
    });
}

int tickplay_song_set_gain(tickplay_song* song, double decibels) {
    return guarded(-1, [&] {
        bool fits = inRange(GainDecibelsRange, decibels);
        float factor = fits ? gainFactor(decibels) : 1.0f;
        return setting(song, fits, song ? song->gainDecibels : decibels, decibels, command::Gain{factor});
    });
}

int tickplay_song_set_declick(tickplay_song* song, double milliseconds) {
    return guarded(-1, [&] {
        bool fits = inRange(DeclickMillisecondsRange, milliseconds);
        int32_t frames = fits ? declickFrames(milliseconds, Rate) : 0;
        // The new ramp has to be in the playback before the seek below, which goes to the position
        // the song is already at. At position 0 there is nothing to redo.
        int result = setting(song, fits, song ? song->declickMilliseconds : milliseconds,
                             milliseconds, command::Declick{frames});
        // The ramp in place as a play with it from the beginning has it here.
        if (result == 0 && playbackPosition(song->playback) > 0)
            apply(song->playback, command::SeekToFrame{playbackPosition(song->playback)});
        return result;
    });
}

int tickplay_song_set_mute(tickplay_song* song, unsigned mask) {
    return guarded(-1, [&] {
        // One bit a track in the low 16 bits: 0xffff is taken, while 0x10000 gives -1 and leaves
        // the mask as it was.
        return setting(song, mask <= 0xffffu, song ? song->mute : mask, mask,
                       command::Mute{static_cast<uint32_t>(mask)});
    });
}

int tickplay_song_set_threads(tickplay_song* song, int threads) {
    return guarded(-1, [&] {
        return setting(song, inRange(ThreadCountRange, threads), song ? song->threads : threads,
                       threads, command::Threads{threads});
    });
}

int tickplay_song_loops(const tickplay_song* song) { return song ? song->loops : -1; }
double tickplay_song_fade(const tickplay_song* song) { return song ? song->fadeSeconds : -1; }
double tickplay_song_gain(const tickplay_song* song) { return song ? song->gainDecibels : -1; }
double tickplay_song_declick(const tickplay_song* song) {
    return song ? song->declickMilliseconds : -1;
}
// The mask is unsigned, so a null song gives 0 here and not the -1 of the other getters.
unsigned tickplay_song_mute(const tickplay_song* song) { return song ? song->mute : 0; }
int tickplay_song_threads(const tickplay_song* song) { return song ? song->threads : -1; }

int64_t tickplay_song_length(const tickplay_song* song) {
    // Failure is -2 here, not the -1 of the queries around it, and an exception gives the same -2
    // as a null song.
    return guarded<int64_t>(-2, [&]() -> int64_t {
        return song ? playbackLength(song->playback) : -2;
    });
}

int64_t tickplay_song_position(const tickplay_song* song) {
    return song ? playbackPosition(song->playback) : -1;
}

int tickplay_song_seek(tickplay_song* song, int64_t frame) {
    return guarded(-1, [&] {
        if (!song || frame < 0) return -1;
        if (!apply(song->playback, command::SeekToFrame{frame})) return -1;
        // Cleared only once the seek has been applied; a seek that is refused or throws leaves the
        // song as broken as it was.
        song->broken = false;
        return 0;
    });
}

int64_t tickplay_song_tick(const tickplay_song* song) {
    return song ? song->playback.state.tick : -1;
}

int64_t tickplay_song_ticks_played(const tickplay_song* song) {
    return song ? song->playback.state.ticksPlayed : -1;
}

// Reading takes the peaks away: each is set to 0 once copied, so the next call reports only what
// has come since. Two readers of one song would each miss what the other took.
int tickplay_song_meters(tickplay_song* song, float peaks[TICKPLAY_TRACK_COUNT]) {
    if (!song || !peaks) return -1;
    for (int t = 0; t < TICKPLAY_TRACK_COUNT; ++t) {
        peaks[t] = song->playback.voices[t].peak;
        song->playback.voices[t].peak = 0.0f;
    }
    return 0;
}

int tickplay_song_tick_length(const tickplay_song* song) {
    return song ? song->playback.song->wait : -1;
}
int64_t tickplay_song_loop_start(const tickplay_song* song) {
    return song ? song->playback.song->loopStart : -1;
}
int64_t tickplay_song_loop_end(const tickplay_song* song) {
    return song ? song->playback.song->loopEnd : -1;
}

int tickplay_song_track_kind(const tickplay_song* song, int track) {
    // Only the range check of trackOf is wanted here, since the kind follows from the track's
    // number and not from the song.
    if (!trackOf(song, track)) return -1;
    return isMelodicTrack(track) ? TICKPLAY_TRACK_MELODIC : TICKPLAY_TRACK_DRUM;
}
int tickplay_song_track_instrument(const tickplay_song* song, int track) {
    const Track* t = trackOf(song, track);
    return t ? t->instrument : -1;
}
int tickplay_song_track_fine_tune(const tickplay_song* song, int track) {
    const Track* t = trackOf(song, track);
    return t ? t->fineTune : -1;
}
int tickplay_song_track_short_notes(const tickplay_song* song, int track) {
    const Track* t = trackOf(song, track);
    return t ? (t->shortNotes ? 1 : 0) : -1;
}
int tickplay_song_track_note_count(const tickplay_song* song, int track) {
    const Track* t = trackOf(song, track);
    return t ? t->noteCount : -1;
}
int tickplay_song_track_event_count(const tickplay_song* song, int track) {
    const Track* t = trackOf(song, track);
    return t ? static_cast<int>(t->events.size()) : -1;
}

// Returns the full length without the NUL, however much fitted. For a text of 300 bytes and size
// 100, the buffer gets 99 bytes and a NUL and the result is 300, so a call with a null buffer
// tells how much to allocate.
size_t tickplay_song_info_text(const tickplay_song* song, char* buf, size_t size) {
    return guarded<size_t>(0, [&]() -> size_t {
        if (!song) return 0;
        std::string text = songInfoText(*song->playback.song) + describeDataFolder(song->folder) + "\n";
        if (buf && size > 0) putError(buf, size, text);
        return text.size();
    });
}

const char* tickplay_song_title(const tickplay_song* song) {
    return song ? nameOrNull(song->playback.song->title) : nullptr;
}
const char* tickplay_song_artist(const tickplay_song* song) {
    return song ? nameOrNull(song->playback.song->artist) : nullptr;
}
const char* tickplay_song_comment(const tickplay_song* song) {
    return song ? nameOrNull(song->playback.song->comment) : nullptr;
}
const char* tickplay_song_track_name(const tickplay_song* song, int track) {
    // trackOf has turned negative numbers away, so the cast to size_t below keeps the value.
    if (!trackOf(song, track)) return nullptr;
    return nameOrNull(song->playback.song->trackNames[static_cast<size_t>(track)]);
}

}  // extern "C"
